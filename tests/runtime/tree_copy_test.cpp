/*
 * Exercises copy_dir_recursive and copy_file_if_exists on real files in a temporary folder. The
 * tests lay out a source, run the copy, then look at its result, the destination or the error
 * text; tables of cases hand a function that alters the tree to a shared test body. A missing
 * source counts as success and entries with no file behind them are passed over, while a file that
 * cannot be read, written or matched in size fails the copy. Errors take three forms: the bare
 * reason, the source path with the reason, or the destination path with what is wrong there.
 */
#include "runtime/tree_copy.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "fixtures.h"

namespace tw::runtime {
namespace {

using test::read_text;
using test::TempDir;
using test::write_text;

// Compared with the whole error text, so the tests that use it also establish that no path is put
// in front of the reason.
const std::string not_a_directory = std::make_error_code(std::errc::not_a_directory).message();

// Follows links, so for a link this gives the mode of its target.
fs::perms mode_of(const fs::path& path) { return fs::status(path).permissions(); }

TEST(CopyDirRecursive, MissingSourceIsSuccessAndCreatesNothing) {
    TempDir dir;
    const auto copied = copy_dir_recursive(dir / "missing", dir / "out");
    // The text after << is evaluated only when the check fails, so error() is not called on a
    // successful result.
    EXPECT_TRUE(copied.ok()) << copied.error();
    // symlink_status does not follow links, so even a dangling link left at `out` would count as
    // something created.
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "out")));
}

TEST(CopyDirRecursive, CopiesContentsAndPermissionBitsIntoNewParents) {
    TempDir dir;
    write_text(dir / "src" / "server.js", "relay\n");
    write_text(dir / "src" / "bin" / "tidewharf.js", "#!/usr/bin/env node\n");
    // Modes are set after writing because the files must exist first. Under the common umask 022 a
    // plainly created file gets 0644, so neither 0755 nor 0640 could appear in the copy by
    // default.
    fs::permissions(dir / "src" / "bin" / "tidewharf.js", fs::perms(0755));
    fs::permissions(dir / "src" / "server.js", fs::perms(0640));
    // Holds no file, so it reaches the copy only if folders are created for their own sake and not
    // just as parents of files.
    fs::create_directories(dir / "src" / "empty");
    // Longer than the six bytes that replace it: if the copy overwrote the start without
    // truncating, the tail of the old text would remain and the comparison below would fail.
    write_text(dir / "out" / "a" / "b" / "server.js", "an older relay, longer than the new one\n");
    write_text(dir / "out" / "a" / "b" / "local.txt", "kept\n");

    const auto copied = copy_dir_recursive(dir / "src", dir / "out" / "a" / "b");
    ASSERT_TRUE(copied.ok()) << copied.error();
    const fs::path out = dir / "out" / "a" / "b";
    EXPECT_EQ(read_text(out / "server.js"), "relay\n");
    EXPECT_EQ(read_text(out / "bin" / "tidewharf.js"), "#!/usr/bin/env node\n");
    EXPECT_EQ(mode_of(out / "bin" / "tidewharf.js"), fs::perms(0755));
    EXPECT_EQ(mode_of(out / "server.js"), fs::perms(0640));
    EXPECT_TRUE(fs::is_directory(out / "empty"));
    EXPECT_EQ(read_text(out / "local.txt"), "kept\n") << "a copy adds to the destination, it does not mirror";
}

TEST(CopyDirRecursive, LeavesOutNodeModulesAndGitDirectoriesAtAnyDepth) {
    TempDir dir;
    const fs::path src = dir / "src";
    write_text(src / "node_modules" / "ws" / "index.js", "");
    write_text(src / ".git" / "HEAD", "");
    write_text(src / "lib" / "node_modules" / "left-pad" / "index.js", "");
    write_text(src / "lib" / "deep" / ".git" / "config", "");
    // The exclusion depends on the type as well as the name: a regular file called node_modules is
    // copied.
    write_text(src / "lib" / "deep" / "node_modules", "a file of that name\n");
    // This name and the next two come close to the excluded ones. Matching by prefix, or without
    // regard to case, would wrongly drop them.
    write_text(src / "node_modules_old" / "x.js", "");
    write_text(src / ".github" / "ci.yml", "");
    // Needs a case-sensitive file system; elsewhere this is the same folder as node_modules, and
    // the checks for the two could not both hold.
    write_text(src / "Node_Modules" / "y.js", "");

    const auto copied = copy_dir_recursive(src, dir / "out");
    ASSERT_TRUE(copied.ok()) << copied.error();
    const fs::path out = dir / "out";
    EXPECT_FALSE(fs::exists(out / "node_modules"));
    EXPECT_FALSE(fs::exists(out / ".git"));
    EXPECT_FALSE(fs::exists(out / "lib" / "node_modules"));
    EXPECT_FALSE(fs::exists(out / "lib" / "deep" / ".git"));
    EXPECT_EQ(read_text(out / "lib" / "deep" / "node_modules"), "a file of that name\n");
    EXPECT_TRUE(fs::exists(out / "node_modules_old" / "x.js"));
    EXPECT_TRUE(fs::exists(out / ".github" / "ci.yml"));
    EXPECT_TRUE(fs::exists(out / "Node_Modules" / "y.js"));
}

TEST(CopyDirRecursive, CopiesLinkedFilesAndLeavesOutLinkedDependencyFolders) {
    TempDir dir;
    const fs::path src = dir / "src";
    write_text(dir / "outside" / "config.js", "linked\n");
    fs::create_directories(src / "lib");
    fs::create_symlink(dir / "outside" / "config.js", src / "config.js");
    // Both links lead to a folder that exists and has a file in it, so it is their names or their
    // being folder links that keeps them out, not a failure to resolve them.
    fs::create_symlink(dir / "outside", src / "node_modules");
    fs::create_symlink(dir / "outside", src / "lib" / ".git");
    write_text(src / "plain.txt", "plain\n");

    const auto copied = copy_dir_recursive(src, dir / "out");
    ASSERT_TRUE(copied.ok()) << copied.error();
    const fs::path out = dir / "out";
    // Checked without following links: the copy must be a file of its own, not a link back to the
    // one in `outside`.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(out / "config.js")));
    EXPECT_EQ(read_text(out / "config.js"), "linked\n");
    EXPECT_FALSE(fs::exists(fs::symlink_status(out / "node_modules")));
    EXPECT_FALSE(fs::exists(fs::symlink_status(out / "lib" / ".git")));
    EXPECT_EQ(read_text(out / "plain.txt"), "plain\n");
}

// An entry of the source tree that holds no file to copy.
struct PassedOverCase {
    const char* name;
    const char* entry;  // relative to `src`
    // Puts the entry in place; `dir` holds `src`.
    void (*make)(const fs::path& dir, const fs::path& entry);
};

// GoogleTest finds this by argument-dependent lookup and prints the name for the parameter, where
// it would otherwise dump the struct's bytes.
void PrintTo(const PassedOverCase& c, std::ostream* os) { *os << c.name; }

class CopyDirPassedOver : public ::testing::TestWithParam<PassedOverCase> {};

TEST_P(CopyDirPassedOver, CopiesEverythingElse) {
    const auto& c = GetParam();
    TempDir dir;
    // These files come before the case's own entry because the makers rely on `src`, `src/lib` and
    // `outside` already existing; mkfifo and symlink do not create parent folders.
    write_text(dir / "src" / "server.js", "relay\n");
    write_text(dir / "src" / "lib" / "rooms.js", "rooms\n");
    write_text(dir / "outside" / "x.js", "");
    c.make(dir.path(), dir / "src" / c.entry);

    const auto copied = copy_dir_recursive(dir / "src", dir / "out");
    ASSERT_TRUE(copied.ok()) << copied.error();
    // Not following links matters here: a dangling link copied as a link would look absent to a
    // plain exists().
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "out" / c.entry)));
    EXPECT_EQ(read_text(dir / "out" / "server.js"), "relay\n");
    EXPECT_EQ(read_text(dir / "out" / "lib" / "rooms.js"), "rooms\n");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CopyDirPassedOver,
    ::testing::Values(PassedOverCase{"a FIFO", "lib/pipe",
                                     [](const fs::path&, const fs::path& entry) {
                                         // Opening a FIFO for reading blocks until a writer
                                         // appears, so a copy that tried to read this one would
                                         // hang instead of failing.
                                         ASSERT_EQ(::mkfifo(entry.c_str(), 0644), 0);
                                     }},
                      PassedOverCase{"a link to a FIFO", "lib/piped",
                                     [](const fs::path& dir, const fs::path& entry) {
                                         ASSERT_EQ(::mkfifo((dir / "outside" / "pipe").c_str(), 0644), 0);
                                         fs::create_symlink(dir / "outside" / "pipe", entry);
                                     }},
                      PassedOverCase{"a link to a directory", "lib/linked-dir",
                                     [](const fs::path& dir, const fs::path& entry) {
                                         fs::create_directory_symlink(dir / "outside", entry);
                                     }},
                      PassedOverCase{"a link to its own folder", "lib/loop",
                                     [](const fs::path&, const fs::path& entry) {
                                         // The target is relative to the link's own folder, so
                                         // lib/loop is lib again. A copy that followed it would
                                         // descend through lib/loop/loop and so on.
                                         fs::create_directory_symlink(".", entry);
                                     }},
                      PassedOverCase{"a dangling link", "dangling.js",
                                     [](const fs::path& dir, const fs::path& entry) {
                                         // This case and the two after it fail to resolve for
                                         // different reasons: no such file, a path component that
                                         // is not a directory, and too many levels of links. All
                                         // three are passed over, unlike the permission error in
                                         // FailsOnAFileItCannotRead.
                                         fs::create_symlink(dir / "nowhere.js", entry);
                                     }},
                      PassedOverCase{"a link through a file", "through.js",
                                     [](const fs::path& dir, const fs::path& entry) {
                                         fs::create_symlink(dir / "outside" / "x.js" / "y.js", entry);
                                     }},
                      PassedOverCase{"a link to itself", "self.js", [](const fs::path&, const fs::path& entry) {
                                         fs::create_symlink("self.js", entry);
                                     }}));

// A file that should be copied, and whose copy cannot be written.
struct UnwritableCase {
    const char* name;
    const char* entry;  // relative to `src`
    void (*make)(const fs::path& dir, const fs::path& entry);
};

void PrintTo(const UnwritableCase& c, std::ostream* os) { *os << c.name; }

class CopyDirUnwritable : public ::testing::TestWithParam<UnwritableCase> {};

TEST_P(CopyDirUnwritable, FailsNamingTheEntryAndTheReason) {
    const auto& c = GetParam();
    TempDir dir;
    // Used only by the linked case, as the target of its link.
    write_text(dir / "outside" / "x.js", "linked\n");
    c.make(dir.path(), dir / "src" / c.entry);
    // A folder where the copy belongs.
    fs::create_directories(dir / "out" / c.entry / "held");

    const auto copied = copy_dir_recursive(dir / "src", dir / "out");
    ASSERT_FALSE(copied.ok()) << "a copy without " << c.entry << " must not pass for whole";
    // The path is the source entry's, not the blocked destination's. For a link it is the link's
    // own path: lib/config.js gives `src/lib/config.js` under the temporary folder, not
    // `outside/x.js`.
    EXPECT_EQ(copied.error(), (dir / "src" / c.entry).string() + ": " +
                                  std::make_error_code(std::errc::is_a_directory).message());
}

INSTANTIATE_TEST_SUITE_P(Cases, CopyDirUnwritable,
                         ::testing::Values(UnwritableCase{"a regular file", "lib/rooms.js",
                                                          [](const fs::path&, const fs::path& entry) {
                                                              write_text(entry, "rooms\n");
                                                          }},
                                           UnwritableCase{"a link to a regular file", "lib/config.js",
                                                          [](const fs::path& dir, const fs::path& entry) {
                                                              // Nothing has made `src/lib` yet at this point, and
                                                              // creating a link needs its parent folder.
                                                              fs::create_directories(entry.parent_path());
                                                              fs::create_symlink(dir / "outside" / "x.js", entry);
                                                          }}));

// What the system refuses to read: a file without read permission, or a
// link whose target is in a folder without search permission. The
// superuser may read anything, though.
TEST(CopyDirRecursive, FailsOnAFileItCannotRead) {
    TempDir dir;
    write_text(dir / "src" / "server.js", "relay\n");
    write_text(dir / "hidden" / "config.js", "hidden\n");
    // A tree apart from `src`, so the second copy meets only the link and not the unreadable
    // server.js.
    fs::create_directories(dir / "link");
    fs::create_symlink(dir / "hidden" / "config.js", dir / "link" / "config.js");
    fs::permissions(dir / "src" / "server.js", fs::perms::none);
    // The link itself stays readable, but looking up its target now fails with permission denied,
    // so the copy cannot tell whether a file is there.
    fs::permissions(dir / "hidden", fs::perms::none);
    // Declared after `dir` and so destroyed before it, on every way out, including a failed ASSERT
    // or the skip below. Without its permissions back, an ordinary user could not delete what
    // `hidden` contains.
    struct Restore {
        fs::path hidden;
        ~Restore() { fs::permissions(hidden, fs::perms::owner_all); }
    } restore{dir / "hidden"};
    // Tries the access itself instead of comparing user ids, so any user able to read a file of
    // mode 0 skips the test.
    if (::access((dir / "src" / "server.js").c_str(), R_OK) == 0)
        GTEST_SKIP() << "this user reads files without read permission";

    const std::string denied = ": " + std::make_error_code(std::errc::permission_denied).message();
    auto copied = copy_dir_recursive(dir / "src", dir / "out");
    ASSERT_FALSE(copied.ok());
    EXPECT_EQ(copied.error(), (dir / "src" / "server.js").string() + denied);
    copied = copy_dir_recursive(dir / "link", dir / "out");
    ASSERT_FALSE(copied.ok()) << "a link that may name a file is not passed over";
    EXPECT_EQ(copied.error(), (dir / "link" / "config.js").string() + denied);
}

TEST(CopyDirRecursive, FollowsALinkGivenAsTheSource) {
    TempDir dir;
    write_text(dir / "real" / "server.js", "relay\n");
    // Only the root is treated this way: a link to a directory found inside the tree is passed
    // over, as the case lib/linked-dir shows.
    fs::create_directory_symlink(dir / "real", dir / "link");
    const auto copied = copy_dir_recursive(dir / "link", dir / "out");
    ASSERT_TRUE(copied.ok()) << copied.error();
    EXPECT_EQ(read_text(dir / "out" / "server.js"), "relay\n");
}

struct FailureCase {
    const char* name;
    // Prepares the tree under the given folder; the copy goes from `src` to `out`.
    void (*prepare)(const fs::path& dir);
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class CopyDirFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(CopyDirFailure, ReturnsTheIoErrorDescription) {
    TempDir dir;
    GetParam().prepare(dir.path());
    const auto copied = copy_dir_recursive(dir / "src", dir / "out");
    ASSERT_FALSE(copied.ok());
    // Trouble with a folder gives the bare reason, whereas trouble with a single file puts that
    // file's path first.
    EXPECT_EQ(copied.error(), not_a_directory);
}

INSTANTIATE_TEST_SUITE_P(Cases, CopyDirFailure,
                         ::testing::Values(FailureCase{"destination is a file",
                                                       [](const fs::path& dir) {
                                                           write_text(dir / "src" / "a.js", "");
                                                           write_text(dir / "out", "");
                                                       }},
                                           FailureCase{"a subdirectory's destination is a file",
                                                       [](const fs::path& dir) {
                                                           write_text(dir / "src" / "lib" / "a.js", "");
                                                           // Writing this also makes `out` a proper folder, so
                                                           // the copy gets past the top level and is stopped
                                                           // only at `lib`.
                                                           write_text(dir / "out" / "lib", "");
                                                       }},
                                           FailureCase{"source is a file, which cannot be listed",
                                                       [](const fs::path& dir) { write_text(dir / "src", ""); }}));

// A source tree and its copy, changed as the copy writes one file, just
// before it checks that file; `src` and `out` are under `dir`.
struct CheckCase {
    const char* name;
    // When this is nullptr, `change` is not called and may be nullptr too.
    const char* written;  // the copy's file, relative to `out`, whose check meets the change; nullptr: none
    void (*change)(const fs::path& dir);
    std::string what;  // what is wrong with `written`; empty: the copy is whole
};

void PrintTo(const CheckCase& c, std::ostream* os) { *os << c.name; }

class CopyDirCheck : public ::testing::TestWithParam<CheckCase> {};

TEST_P(CopyDirCheck, NamesTheFileMissingOrOfAnotherSize) {
    const auto& c = GetParam();
    TempDir dir;
    const fs::path src = dir / "src";
    write_text(src / "server.js", "relay\n");
    write_text(src / "lib" / "deep" / "rooms.js", "eleven byte");
    write_text(src / "lib" / "empty.js", "");
    // Files under the excluded folders have no counterpart in the copy, and the check must not
    // report them as missing.
    write_text(src / "node_modules" / "ws" / "index.js", "never copied\n");
    write_text(src / "lib" / ".git" / "HEAD", "never copied\n");
    write_text(dir / "outside" / "config.js", "linked\n");
    // The size expected of this copy is that of the link's target, the 7 bytes of "linked\n", not
    // that of the link.
    fs::create_symlink(dir / "outside" / "config.js", src / "config.js");

    // The hook gets the path of a copied file after it is written and before its size is checked.
    // It acts on the one path the case names, since a change made at another file's turn could
    // come before the copy exists or after its check.
    const auto copied = copy_dir_recursive(src, dir / "out", [&](const fs::path& copy) {
        // The null test must come first, as a path cannot be built from nullptr. Paths compare
        // component by component, so "lib/deep/rooms.js" given as one string equals the same path
        // joined piece by piece.
        if (c.written && copy == dir / "out" / c.written) c.change(dir.path());
        return 0;
    });
    if (c.what.empty()) {
        EXPECT_TRUE(copied.ok()) << copied.error();
        return;
    }
    ASSERT_FALSE(copied.ok()) << "a copy that is not whole passed";
    // Here the path is the destination's. Cutting lib/deep/rooms.js from 11 bytes to 3 gives
    // `out/lib/deep/rooms.js` under the temporary folder, then ": has 3 bytes instead of 11".
    EXPECT_EQ(copied.error(), (dir / "out" / c.written).string() + ": " + c.what);
}

// The last case fixes when the source is measured. Its hook grows the source from 11 to 13 bytes
// after 11 were copied, and the expected "11 bytes instead of 13" requires the source's size to be
// read after the hook, not remembered from before. Removing the whole folder is reported just like
// removing the file.
INSTANTIATE_TEST_SUITE_P(
    Cases, CopyDirCheck,
    ::testing::Values(
        CheckCase{"as copied", nullptr, nullptr, ""},
        CheckCase{"with files of its own and other contents of the same size", "server.js",
                  [](const fs::path& dir) {
                      // A file the source does not have is no fault in the copy.
                      write_text(dir / "out" / "lib" / "installed.js", "");
                      // Six bytes, as in "relay\n": the check compares sizes, not contents.
                      write_text(dir / "out" / "server.js", "RELAY\n");
                  },
                  ""},
        CheckCase{"a file cut short", "lib/deep/rooms.js",
                  [](const fs::path& dir) { fs::resize_file(dir / "out" / "lib" / "deep" / "rooms.js", 3); },
                  "has 3 bytes instead of 11"},
        CheckCase{"an empty file grown", "lib/empty.js",
                  [](const fs::path& dir) { write_text(dir / "out" / "lib" / "empty.js", "x"); },
                  "has 1 bytes instead of 0"},
        CheckCase{"a linked file cut short", "config.js",
                  [](const fs::path& dir) { fs::resize_file(dir / "out" / "config.js", 3); },
                  "has 3 bytes instead of 7"},
        CheckCase{"a file gone", "server.js", [](const fs::path& dir) { fs::remove(dir / "out" / "server.js"); },
                  "missing from the copy"},
        CheckCase{"a folder gone", "lib/deep/rooms.js",
                  [](const fs::path& dir) { fs::remove_all(dir / "out" / "lib" / "deep"); }, "missing from the copy"},
        CheckCase{"a packaged file grown while copied", "lib/deep/rooms.js",
                  [](const fs::path& dir) { write_text(dir / "src" / "lib" / "deep" / "rooms.js", "eleven bytes+"); },
                  "has 11 bytes instead of 13"}));

TEST(CopyFileIfExists, MissingSourceIsSuccessAndCreatesNothing) {
    TempDir dir;
    const auto copied = copy_file_if_exists(dir / "missing.json", dir / "out" / "copy.json");
    EXPECT_TRUE(copied.ok()) << copied.error();
    // The parent folder must be absent too, so the source has to be looked for before any folder
    // is made.
    EXPECT_FALSE(fs::exists(dir / "out"));
}

TEST(CopyFileIfExists, CreatesTheFolderAndReplacesTheFile) {
    TempDir dir;
    write_text(dir / "tidewharf-bundle.json", "{}");
    fs::permissions(dir / "tidewharf-bundle.json", fs::perms(0604));

    auto copied = copy_file_if_exists(dir / "tidewharf-bundle.json", dir / "a" / "b" / "tidewharf-bundle.json");
    ASSERT_TRUE(copied.ok()) << copied.error();
    EXPECT_EQ(read_text(dir / "a" / "b" / "tidewharf-bundle.json"), "{}");
    EXPECT_EQ(mode_of(dir / "a" / "b" / "tidewharf-bundle.json"), fs::perms(0604));

    // The second call meets an existing folder and file. The new text is 3 bytes against the old
    // 2, so it must replace the old content in full.
    write_text(dir / "tidewharf-bundle.json", "[1]");
    copied = copy_file_if_exists(dir / "tidewharf-bundle.json", dir / "a" / "b" / "tidewharf-bundle.json");
    ASSERT_TRUE(copied.ok()) << copied.error();
    EXPECT_EQ(read_text(dir / "a" / "b" / "tidewharf-bundle.json"), "[1]");
}

TEST(CopyFileIfExists, FailsWhenTheFolderCannotBeMade) {
    TempDir dir;
    write_text(dir / "tidewharf-bundle.json", "{}");
    // A regular file where the destination's folder should be, so creating that folder fails.
    write_text(dir / "blocked", "");
    const auto copied = copy_file_if_exists(dir / "tidewharf-bundle.json", dir / "blocked" / "tidewharf-bundle.json");
    ASSERT_FALSE(copied.ok());
    EXPECT_EQ(copied.error(), not_a_directory);
}

TEST(CopyFileIfExists, ChecksTheFileAsItIsWritten) {
    TempDir dir;
    write_text(dir / "tidewharf-bundle.json", "{}");
    const fs::path copy = dir / "out" / "tidewharf-bundle.json";

    // Shrinks the 2-byte copy to 1 between the write and the check, which is what the expected
    // message counts.
    auto copied = copy_file_if_exists(dir / "tidewharf-bundle.json", copy, [](const fs::path& written) {
        fs::resize_file(written, 1);
        return 0;
    });
    ASSERT_FALSE(copied.ok());
    EXPECT_EQ(copied.error(), copy.string() + ": has 1 bytes instead of 2");

    // Uses the same destination, so whatever the failed copy above left there must not hinder a
    // new one.
    copied = copy_file_if_exists(dir / "tidewharf-bundle.json", copy, [](const fs::path& written) {
        fs::remove(written);
        return 0;
    });
    ASSERT_FALSE(copied.ok());
    EXPECT_EQ(copied.error(), copy.string() + ": missing from the copy");

    // This hook would report an I/O error if it were called; success shows that a missing source
    // ends the call before the hook.
    copied = copy_file_if_exists(dir / "missing.json", copy, [](const fs::path&) { return EIO; });
    EXPECT_TRUE(copied.ok()) << "nothing to copy, nothing to check: " << copied.error();
}

TEST(CopyFileIfExists, FailsOnADirectorySource) {
    TempDir dir;
    fs::create_directories(dir / "tidewharf-bundle.json");
    const auto copied = copy_file_if_exists(dir / "tidewharf-bundle.json", dir / "out" / "tidewharf-bundle.json");
    EXPECT_FALSE(copied.ok());
    // Only the copy is ruled out; unlike with a missing source, the folder `out` may have been
    // created.
    EXPECT_FALSE(fs::exists(dir / "out" / "tidewharf-bundle.json"));
}

}  // namespace
}  // namespace tw::runtime
