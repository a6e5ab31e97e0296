/*
 * Checks copy_regular_file and copy_tree: that a copy has the source's bytes and permission bits,
 * that a copy which is not whole is reported, and which entries of a tree are copied. The tests
 * reach into the middle of a copy through a callback that receives the path just written and
 * returns 0 or an errno value. CopyRegularFileCheck uses it to damage a file between the writing
 * and the size check, and the tree test uses it to record which files were written.
 */
#include "os/file_copy.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <set>
#include <string>

#include "../support/temp_dir.h"

namespace tw::os {
namespace {

using test::read_text;
using test::TempDir;
using test::write_text;

fs::perms mode_of(const fs::path& path) { return fs::status(path).permissions(); }

// What happens to a file between the copy's writing it and its check, as a
// failing disk or another program could do it; `src` and `out` are the two
// files, in the same folder.
struct CheckCase {
    const char* name;
    // Runs inside the copy's callback. Returning 0 lets the size check go on, while an errno value
    // makes the copy fail with that error's text. A plain function pointer is enough because the
    // lambdas in the table capture nothing.
    int (*meanwhile)(const fs::path& src, const fs::path& out);
    std::string error;  // after "<out>: "; empty when the copy is whole
};

void PrintTo(const CheckCase& c, std::ostream* os) { *os << c.name; }

class CopyRegularFileCheck : public ::testing::TestWithParam<CheckCase> {};

TEST_P(CopyRegularFileCheck, FailsUnlessTheFileWrittenIsWhole) {
    const auto& c = GetParam();
    TempDir dir;
    write_text(dir / "rooms.js", "eleven byte");
    int checks = 0;

    // The callback checks its own moment first: the path is the destination and the bytes are
    // already there. Only then does it let the case interfere, so the size check that follows
    // meets the changed file.
    const auto copied = copy_regular_file(dir / "rooms.js", dir / "copy.js", [&](const fs::path& copy) {
        ++checks;
        EXPECT_EQ(copy, dir / "copy.js");
        EXPECT_EQ(read_text(copy), "eleven byte") << "the check comes once the bytes are written";
        return c.meanwhile(dir / "rooms.js", copy);
    });

    // Without this count, a copy that never called back would skip the expectations inside the
    // callback unnoticed.
    EXPECT_EQ(checks, 1);
    if (c.error.empty()) {
        EXPECT_TRUE(copied.ok()) << copied.error();
    } else {
        ASSERT_FALSE(copied.ok()) << "a copy that is not whole passed";
        // The message starts with the destination's path, even in the case where it was the source
        // that changed.
        EXPECT_EQ(copied.error(), (dir / "copy.js").string() + ": " + c.error);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CopyRegularFileCheck,
    ::testing::Values(CheckCase{"nothing", [](const fs::path&, const fs::path&) { return 0; }, ""},
                      CheckCase{"the copy cut short",
                                [](const fs::path&, const fs::path& out) {
                                    // The source has 11 bytes (\"eleven byte\"), so cutting the
                                    // copy to 3 must give \"has 3 bytes instead of 11\".
                                    fs::resize_file(out, 3);
                                    return 0;
                                },
                                "has 3 bytes instead of 11"},
                      CheckCase{"the copy grown",
                                [](const fs::path&, const fs::path& out) {
                                    // The new text is 21 characters long. A copy that is too long
                                    // fails just as a short one does, so the comparison is for
                                    // equality and not for a minimum.
                                    write_text(out, "eleven bytes and more");
                                    return 0;
                                },
                                "has 21 bytes instead of 11"},
                      CheckCase{"the copy removed",
                                [](const fs::path&, const fs::path& out) {
                                    fs::remove(out);
                                    return 0;
                                },
                                "missing from the copy"},
                      CheckCase{"the source grown while copied",
                                [](const fs::path& src, const fs::path&) {
                                    // The copy still has the 11 bytes read earlier, yet the error
                                    // expects 21: the size compared against is the source's at the
                                    // time of the check, not the one it had when the copy began.
                                    write_text(src, "eleven bytes and more");
                                    return 0;
                                },
                                "has 11 bytes instead of 21"},
                      CheckCase{"a check that fails", [](const fs::path&, const fs::path&) { return EIO; },
                                std::strerror(EIO)}));

// A new file is made with the umask applied; the copy gives it the
// source's bits all the same, and a file it replaces gets them too.
TEST(CopyRegularFile, GivesTheCopyTheSourcesPermissionBits) {
    TempDir dir;
    // With this umask, files created with the sources' modes would come out narrower: 0666 as
    // 0640, 0775 as 0750 and 0604 as 0600. Equal modes therefore show that the bits were set
    // separately. The umask belongs to the whole process and is put back at the end.
    const mode_t umask_before = ::umask(027);
    write_text(dir / "open.js", "open\n");
    write_text(dir / "run.sh", "run\n");
    write_text(dir / "kept.js", "kept\n");
    // The older file has 22 bytes against the 5 of its replacement, so a copy that wrote over it
    // without truncating would leave a tail behind.
    write_text(dir / "out" / "kept.js", "an older, longer file\n");
    fs::permissions(dir / "open.js", fs::perms(0666));
    fs::permissions(dir / "run.sh", fs::perms(0775));
    fs::permissions(dir / "kept.js", fs::perms(0604));
    // Opening a file that exists does not change its mode, so this one stays at 0600 unless the
    // copy sets 0604 itself.
    fs::permissions(dir / "out" / "kept.js", fs::perms(0600));

    for (const char* name : {"open.js", "run.sh", "kept.js"}) {
        const auto copied = copy_regular_file(dir / name, dir / "out" / name);
        // EXPECT rather than ASSERT throughout the loop: an ASSERT would return from the test
        // before the umask is restored.
        EXPECT_TRUE(copied.ok()) << name << ": " << copied.error();
        EXPECT_EQ(mode_of(dir / "out" / name), mode_of(dir / name)) << name;
        EXPECT_EQ(read_text(dir / "out" / name), read_text(dir / name)) << name;
    }
    ::umask(umask_before);
}

TEST(CopyRegularFile, NeverTruncatesTheSourceThroughALinkToIt) {
    TempDir dir;
    write_text(dir / "rooms.js", "rooms\n");
    // Opening copy.js for writing with truncation would follow the link and empty rooms.js before
    // a byte had been read.
    fs::create_symlink(dir / "rooms.js", dir / "copy.js");

    const auto copied = copy_regular_file(dir / "rooms.js", dir / "copy.js");
    ASSERT_FALSE(copied.ok());
    EXPECT_EQ(copied.error(), (dir / "rooms.js").string() + ": " + (dir / "copy.js").string() + " is the same file");
    EXPECT_EQ(read_text(dir / "rooms.js"), "rooms\n");
}

TEST(CopyRegularFile, FailsOnWhatIsNotARegularFile) {
    TempDir dir;
    fs::create_directories(dir / "folder");
    const auto copied = copy_regular_file(dir / "folder", dir / "copy.js");
    ASSERT_FALSE(copied.ok());
    EXPECT_EQ(copied.error(), (dir / "folder").string() + ": " + std::strerror(EISDIR));
    // symlink_status does not follow links, so anything at all left under that name would be
    // noticed.
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "copy.js"))) << "nothing is created for it";
}

// Where the kernel cannot copy between two file systems the bytes go
// through the process; several buffers' worth of them.
TEST(CopyRegularFile, CopiesFromAnotherFileSystem) {
    const fs::path shm = "/dev/shm";
    TempDir dir;
    struct stat there {}, here {};
    // Two paths are on the same file system when their st_dev is equal; the copy would then not
    // cross a boundary and the test would show nothing.
    if (::stat(shm.c_str(), &there) != 0 || ::stat(dir.path().c_str(), &here) != 0 || there.st_dev == here.st_dev)
        GTEST_SKIP() << "no other file system at " << shm;
    std::string contents;
    // The numbered lines all differ, so a buffer lost, repeated or written out of order changes
    // the text. The loop stops at the first line that reaches 300,000 bytes, which gives 300,003.
    for (int i = 0; contents.size() < 300'000; ++i) contents += "line " + std::to_string(i) + "\n";
    // The process id keeps two runs of the tests at the same time from sharing a file in this
    // common folder.
    const fs::path source = shm / ("tidewharf-copy-test-" + std::to_string(::getpid()));
    write_text(source, contents);
    // The source lies outside the TempDir, so it needs its own clean-up, and a destructor also
    // runs when the ASSERT below returns early.
    struct Remove {
        fs::path path;
        ~Remove() { fs::remove(path); }
    } remove{source};

    const auto copied = copy_regular_file(source, dir / "copy.txt");
    ASSERT_TRUE(copied.ok()) << copied.error();
    EXPECT_EQ(read_text(dir / "copy.txt"), contents);
}

TEST(CopyTree, LeavesOutFoldersAndLinksOfTheNamesGivenButNotFiles) {
    TempDir dir;
    const fs::path src = dir / "src";
    write_text(src / "deps" / "a.js", "");
    write_text(src / "lib" / "deps" / "b.js", "");
    write_text(src / "lib" / "deep" / "deps", "a file of that name\n");
    write_text(dir / "outside.js", "linked\n");
    fs::create_symlink(dir / "outside.js", src / "lib" / "deps-link");
    fs::create_symlink(dir / "outside.js", src / "linked.js");
    TreeCopyOptions options;
    // The predicate sees a bare name, not a path, so it applies at each depth: deps at the top and
    // lib/deps are both left out. It does not decide for regular files, which is why lib/deep/deps
    // is still copied.
    options.leave_out = [](std::string_view name) { return name == "deps" || name == "deps-link"; };

    const auto copied = copy_tree(src, dir / "out", options);
    ASSERT_TRUE(copied.ok()) << copied.error();
    EXPECT_FALSE(fs::exists(dir / "out" / "deps"));
    EXPECT_FALSE(fs::exists(dir / "out" / "lib" / "deps"));
    // Looked at without following, so that a copied link would be found whether or not its target
    // can be reached.
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "out" / "lib" / "deps-link")));
    EXPECT_EQ(read_text(dir / "out" / "lib" / "deep" / "deps"), "a file of that name\n");
    EXPECT_EQ(read_text(dir / "out" / "linked.js"), "linked\n");
}

// Every file the copy writes is checked, each once, linked ones too, and
// nothing it passes over.
TEST(CopyTree, ChecksEveryFileItWritesOnce) {
    TempDir dir;
    const fs::path src = dir / "src";
    write_text(src / "server.js", "relay\n");
    write_text(src / "lib" / "empty.js", "");
    write_text(src / "lib" / "deep" / "rooms.js", "rooms\n");
    write_text(src / "skipped" / "x.js", "");
    write_text(dir / "outside.js", "linked\n");
    fs::create_symlink(dir / "outside.js", src / "lib" / "linked.js");
    // A link to a folder inside the tree. If the copy went through it, the files of lib would turn
    // up a second time under out/lib-link.
    fs::create_directory_symlink(src / "lib", src / "lib-link");
    // A multiset, so that a file checked twice makes a difference, while the order in which the
    // tree is walked makes none.
    std::multiset<fs::path> checked;
    TreeCopyOptions options;
    options.leave_out = [](std::string_view name) { return name == "skipped"; };
    options.fault = [&](const fs::path& copy) {
        checked.insert(copy);
        return 0;
    };

    const auto copied = copy_tree(src, dir / "out", options);
    ASSERT_TRUE(copied.ok()) << copied.error();
    const fs::path out = dir / "out";
    EXPECT_EQ(checked, (std::multiset<fs::path>{out / "server.js", out / "lib" / "empty.js",
                                                out / "lib" / "deep" / "rooms.js", out / "lib" / "linked.js"}));
}

}  // namespace
}  // namespace tw::os
