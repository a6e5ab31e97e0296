/*
 * Runs package unpacking, the install check, the install itself and the clearing of leftovers on
 * real folders under a temporary one, and compares what is on disk afterwards. The unpacking tests
 * feed hand-made archives to `unpack_package` and expect exact refusals. The install tests start
 * from `Installed`, whose snapshots, taken before anything runs, let a test tell the old version,
 * the new one and a mixture apart. The swap tests stop an install at a named step, by an error
 * returned from a hook or by SIGKILL in a child process, then call `remove_install_leftovers` as
 * the next start would.
 */
#include <signal.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>


#include "../support/permissions.h"
#include "../support/piped_child.h"
#include "fixtures.h"
#include "os/folder_swap.h"
#include "os/process.h"
#include "updates/install.h"
#include "updates/installed_files.h"

namespace tw::updates {
namespace {

using test::install_lock;
using test::make_app;
using test::read_text;
using test::run_ok;
using test::snapshot;
using test::snapshot_but_the_lock;
using test::TempDir;

// The entries go to the helper program as one JSON array, so a case can describe a climbing path
// or a device without it existing on disk. Their order matters: several cases depend on one entry
// being unpacked before another. Returns the archive's bytes, which is what `unpack_package`
// takes, not its path.
std::string archive(const TempDir& dir, const Json& entries) {
    const fs::path out = dir / "made.tar.gz";
    run_ok(TW_MAKE_ARCHIVE, {out.string(), entries.dump()});
    return read_text(out);
}

Json file(const std::string& name, const std::string& data = "x") {
    return {{"name", name}, {"type", "file"}, {"data", data}};
}
// A symbolic link's target counts from the folder the link is in, a hard link's from the top of
// the package. So "a/b/up" needs "../../Versions/A/lib" to reach the file that a hard link names
// as "Versions/A/lib".
Json link(const std::string& name, const std::string& target, const char* type = "symlink") {
    return {{"name", name}, {"type", type}, {"target", target}};
}

// The paths are judged by where they lead, not by how they begin: "a/../../escape" goes one down
// and two up, ending one level above the folder. In the chained case "c/d/s" leads to "x" at the
// top; read as plain names, "c/d/s/../../.." ends at the top, but through the link it is
// "x/../../..", two levels above it.
TEST(InstallTest, UnpackRefusesWhatCouldReachOutsideTheFolder) {
    const struct {
        const char* name;
        // A vector, not a Json: a Json braced from one element may be that
        // element rather than an array of it, depending on the compiler.
        std::vector<Json> entries;
        // The whole message is compared, including the entry it names, so a case cannot pass by
        // being refused for another entry or another reason.
        std::string error;
    } cases[] = {
        {"absolute path", {file("/tmp/tw-escape")}, "the package names a path outside its folder: /tmp/tw-escape"},
        {"climbing path", {file("../escape")}, "the package names a path outside its folder: ../escape"},
        {"climbing inside path", {file("a/../../escape")}, "the package names a path outside its folder: a/../../escape"},
        {"absolute link", {link("l", "/etc")}, "the package has a link that leaves its folder: l"},
        {"climbing link", {link("a/l", "../../escape")}, "the package has a link that leaves its folder: a/l"},
        {"link climbing after descending", {link("s", "a/../..")}, "the package has a link that leaves its folder: s"},
        // Each link looks harmless alone; together they would climb out.
        {"chained links", {link("c/d/s", "../../x"), link("t", "c/d/s/../../..")},
         "the package has a link that leaves its folder: t"},
        {"hard link out", {link("h", "../escape", "hardlink")}, "the package has a link that leaves its folder: h"},
        // Safe at its own depth, the link would point two levels above the
        // folder from the top.
        {"hard link to a symbolic link", {link("a/b/l", "../.."), link("h", "a/b/l", "hardlink")},
         "the package has a hard link to something that is not a file unpacked before it: h"},
        {"hard link to a file later replaced by a symbolic link",
         {file("a/b/l"), link("a/b/l", "../.."), link("h", "a/b/l", "hardlink")},
         "the package has a hard link to something that is not a file unpacked before it: h"},
        {"hard link to a folder", {{{"name", "d"}, {"type", "dir"}}, link("h", "d", "hardlink")},
         "the package has a hard link to something that is not a file unpacked before it: h"},
        {"hard link to a file not unpacked yet", {link("h", "f", "hardlink"), file("f")},
         "the package has a hard link to something that is not a file unpacked before it: h"},
        {"character device", {{{"name", "null"}, {"type", "chr"}}},
         "the package holds a device, FIFO or socket, which is not accepted: null"},
        {"fifo", {{{"name", "pipe"}, {"type", "fifo"}}},
         "the package holds a device, FIFO or socket, which is not accepted: pipe"},
    };
    for (const auto& c : cases) {
        TempDir dir;
        // The extra level gives an escape somewhere to land where the test looks: "../escape"
        // would appear as parent/escape, beside `into`. The archive itself lies one level higher,
        // so it does not show up in that listing.
        fs::create_directories(dir / "parent" / "into");
        // Converting the vector yields an array even for a single entry, which a braced Json would
        // not guarantee.
        const auto unpacked = unpack_package(archive(dir, Json(c.entries)), dir / "parent" / "into");
        // An ASSERT leaves the whole test, so the cases after a failing one do not run. It has to
        // come before `error()` is read, as there is an error only when the unpacking failed.
        ASSERT_FALSE(unpacked) << c.name;
        EXPECT_EQ(unpacked.error(), c.error) << c.name;
        // A refused package may leave part of itself in `into`, never beside it.
        std::vector<std::string> beside;
        for (const auto& e : fs::directory_iterator(dir / "parent")) beside.push_back(e.path().filename().string());
        EXPECT_EQ(beside, std::vector<std::string>{"into"}) << c.name;
        // This path is fixed and lies outside the temporary folder, so it must not exist before
        // the test runs. Listing `parent` would not reveal a file written here.
        EXPECT_FALSE(fs::exists("/tmp/tw-escape")) << c.name;
    }
}

// The counterpart of the refusals: climbing is accepted as long as it ends inside. "a/b/up" is two
// folders deep and its target climbs exactly two, to the top, before going down into Versions.
TEST(InstallTest, UnpackKeepsLinksThatStayInsideAndDropsSetIdBits) {
    TempDir dir;
    fs::create_directories(dir / "into");
    // The leading "./" is deliberate: a hard link later names the same file without it, so both
    // spellings must be taken for one entry. The mode 04755 is octal, the set-user-ID bit 04000 on
    // top of an ordinary 0755.
    const Json fair = {file("./Versions/A/lib", "code"), link("Versions/Current", "A"),
                       link("a/b/up", "../../Versions/A/lib"), link("lib-again", "Versions/A/lib", "hardlink"),
                       link("lib-third", "lib-again", "hardlink"),
                       {{"name", "tool"}, {"type", "file"}, {"data", "#!"}, {"mode", 04755}}};
    const auto ok = unpack_package(archive(dir, fair), dir / "into");
    ASSERT_TRUE(ok) << ok.error();
    // Read through "Versions/Current", whose target "A" counts from Versions, so this opens
    // Versions/A/lib.
    EXPECT_EQ(read_text(dir / "into" / "Versions" / "Current" / "lib"), "code");
    EXPECT_EQ(read_text(dir / "into" / "a" / "b" / "up"), "code");
    EXPECT_EQ(read_text(dir / "into" / "lib-again"), "code");
    // Three names share one file: Versions/A/lib, lib-again and lib-third. Copies would read the
    // same but count 1 each. It also shows that a hard link may name an earlier hard link, since
    // that is a file already unpacked.
    EXPECT_EQ(fs::hard_link_count(dir / "into" / "lib-third"), 3u);
    EXPECT_EQ(fs::status(dir / "into" / "tool").permissions() & fs::perms::set_uid, fs::perms::none);
}

// With a limit of 50, an entry of 100 bytes is refused with nothing on disk. With a limit of 60,
// "a" brings the total to 40 and is written; "b" would make it 80, so it is refused before its
// file is created, and "a" stays behind.
TEST(InstallTest, UnpackChargesEachEntrysFullSizeBeforeWritingIt) {
    const struct {
        const char* name;
        std::vector<Json> entries;
        uint64_t limit;
        // The names still in the folder after the refusal: the unpacking does not clear away the
        // entries it wrote before it stopped.
        std::vector<std::string> written;
    } cases[] = {
        {"one entry over the limit", {file("big", std::string(100, 'x'))}, 50, {}},
        {"entries that add up past the limit", {file("a", std::string(40, 'x')), file("b", std::string(40, 'x'))}, 60,
         {"a"}},
    };
    for (const auto& c : cases) {
        TempDir dir;
        fs::create_directories(dir / "into");
        // The third argument is the limit in bytes for all entries together. The other tests leave
        // it out and get the default.
        const auto unpacked = unpack_package(archive(dir, Json(c.entries)), dir / "into", c.limit);
        ASSERT_FALSE(unpacked) << c.name;
        EXPECT_EQ(unpacked.error(), "the package unpacks to more than " + std::to_string(c.limit) + " bytes") << c.name;
        std::vector<std::string> written;
        for (const auto& e : fs::directory_iterator(dir / "into")) written.push_back(e.path().filename().string());
        // The order in which a folder is listed is unspecified. No sorting is needed here only
        // because no case expects more than one name; a case with two would need it.
        EXPECT_EQ(written, c.written) << c.name;
    }
}

// A sparse entry takes little room in the package and its data blocks are
// few, but whoever copies the file writes its holes out in full.
TEST(InstallTest, UnpackRefusesSparseFiles) {
    // GNU and POSIX archives describe holes in different ways, so a check that knows one form
    // could miss the other.
    for (const char* format : {"gnu", "posix"}) {
        TempDir dir;
        fs::create_directories(dir / "made");
        fs::create_directories(dir / "into");
        test::write_text(dir / "made" / "sparse", "x");
        // Lengthens the one-byte file to 64 MiB without writing data, which leaves a hole after
        // the "x" for tar's --sparse to find.
        fs::resize_file(dir / "made" / "sparse", uint64_t{64} << 20);
        run_ok("tar", {"--sparse", "--format=" + std::string(format), "-czf", (dir / "sparse.tar.gz").string(), "-C",
                       (dir / "made").string(), "sparse"});
        const auto unpacked = unpack_package(read_text(dir / "sparse.tar.gz"), dir / "into");
        ASSERT_FALSE(unpacked) << format;
        EXPECT_EQ(unpacked.error(), "the package holds a sparse file, which is not accepted: sparse") << format;
        // The refusal comes before the file is created, so not even an empty one is left.
        EXPECT_FALSE(fs::exists(dir / "into" / "sparse")) << format;
    }
}

// Only folders are made here, not the executables: the answer depends on the folders around the
// path. In a bundle it is three levels above the executable's name, elsewhere the executable's own
// folder, provided it has bundled/.
TEST(InstallTest, ApplicationFolderIsTheBundleOrTheFolderWithBundled) {
    TempDir dir;
    fs::create_directories(dir / "Tidewharf Host.app" / "Contents" / "MacOS");
    fs::create_directories(dir / "linux" / "bundled");
    fs::create_directories(dir / "bare");
    EXPECT_EQ(*application_folder(dir / "Tidewharf Host.app" / "Contents" / "MacOS" / "tidewharf-host"),
              dir / "Tidewharf Host.app");
    EXPECT_EQ(*application_folder(dir / "linux" / "tidewharf-host"), dir / "linux");
    const auto bare = application_folder(dir / "bare" / "tidewharf-host");
    ASSERT_FALSE(bare);
    EXPECT_EQ(bare.error(), "not an application folder: " + (dir / "bare").string() + " has no bundled/ beside the executable");
}

// The record an install writes for a package of the executable and bundled/.
const std::string record_of_app = R"({"files":["bundled","tidewharf-host","tidewharf-host.files.json"]})" "\n";

// An application at 0.3.0 and the package of 0.4.0.
struct Installed {
    // Packs "." from inside build, so the entries start at the application's top level without a
    // folder around them. The archive is written outside build and so cannot contain itself. The
    // snapshots have to be taken here, before a test changes anything, because they are the
    // measure for all later comparisons.
    Installed() {
        make_app(dir / "apps" / "Tidewharf", "0.3.0");
        make_app(dir / "build", "0.4.0");
        run_ok("tar", {"-czf", (dir / "new.tar.gz").string(), "-C", (dir / "build").string(), "."});
        package = read_text(dir / "new.tar.gz");
        before = snapshot(dir / "apps");
        old_app = snapshot(app());
        new_app = snapshot(dir / "build");
        // An installed application differs from the build by one file, the record the install
        // writes. Its entry has the form the snapshot uses for files, "path=content", and the list
        // is sorted again because snapshots are compared position by position.
        new_app.push_back(std::string(installed_files_record) + "=" + record_of_app);
        std::sort(new_app.begin(), new_app.end());
    }
    fs::path exe() const { return dir / "apps" / "Tidewharf" / "tidewharf-host"; }
    fs::path app() const { return dir / "apps" / "Tidewharf"; }

    // "0.3.0" or "0.4.0" when `folder` (the application folder) holds
    // exactly that version as installed, else "mixed" (or "none").
    std::string version_in(const fs::path& folder) const {
        if (!fs::is_directory(folder)) return "none";
        // The lists must match exactly, so one missing, extra or changed file makes the folder
        // "mixed". A test that adds files to the application after construction can therefore no
        // longer get "0.3.0".
        if (snapshot(folder) == old_app) return "0.3.0";
        if (snapshot(folder) == new_app) return "0.4.0";
        return "mixed";
    }
    std::string version_in_place() const { return version_in(app()); }

    // Lists everything in the application's parent folder, hidden names and the application itself
    // included, so that leftovers show up. Sorted because folder order is unspecified; the
    // expected lists accordingly put the lock file's name before "Tidewharf".
    std::vector<std::string> beside_app() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir / "apps")) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    TempDir dir;
    // The archive's bytes, read once by the constructor. A test that packs new.tar.gz again must
    // read it again, or it would install the old contents. The child process of the swap tests is
    // given the file instead.
    std::string package;
    // The parent folder before any install, so without a lock file. After an install has been
    // tried, compare it with `snapshot_but_the_lock`.
    std::vector<std::string> before;
    std::vector<std::string> old_app;
    std::vector<std::string> new_app;
};

// The install leaves two whole versions: the new one at the old path and the previous one beside
// it, until `remove_previous` is called. The caller thus has time to find out whether the new
// version works.
TEST(InstallTest, InstallsThePackageInPlaceKeepingThePreviousVersionUntilItGoes) {
    Installed t;
    const auto installed = install_package(t.package, t.exe());
    ASSERT_TRUE(installed) << installed.error();
    EXPECT_EQ(installed->app, t.app());
    EXPECT_EQ(t.version_in_place(), "0.4.0");
    EXPECT_EQ(read_text(t.app() / installed_files_record), record_of_app);
    EXPECT_EQ(run_ok(t.exe().string(), {"--flag"}), "tidewharf-host 0.4.0 --flag\n");
    // The previous version stays in the same parent folder as the application, not in a general
    // temporary folder.
    EXPECT_EQ(installed->previous.parent_path(), t.dir / "apps");
    EXPECT_EQ(snapshot(installed->previous), t.old_app);
    remove_previous(*installed);
    // The lock file outlasts the install; staging folder and previous version are both gone.
    EXPECT_EQ(t.beside_app(), (std::vector<std::string>{install_lock, "Tidewharf"}));
}

// Going back must restore the folder exactly, without the new version's record, since the old
// snapshot has none. The new version is not kept beside it, unlike the previous one after an
// install.
TEST(InstallTest, ThePreviousVersionIsPutBackWholeAndTheNewOneGoes) {
    Installed t;
    const auto installed = install_package(t.package, t.exe());
    ASSERT_TRUE(installed) << installed.error();
    ASSERT_TRUE(put_back_previous(*installed));
    EXPECT_EQ(snapshot(t.app()), t.old_app);
    EXPECT_EQ(t.beside_app(), (std::vector<std::string>{install_lock, "Tidewharf"}));
}

TEST(InstallTest, ThePackagesModesAreKeptAndThePreviousVersionGoesWhateverItsModes) {
    Installed t;
    // Done to the installed version, so that it is the previous version's folders that resist
    // removal later.
    test::add_folders_the_owner_may_not_change(t.app() / "bundled");
    write_text(t.dir / "build" / "bundled" / "read-only" / "file", "0.4.0");
    // The mode is set after the file is written, as a folder of mode 0555 takes no new files from
    // an ordinary owner.
    fs::permissions(t.dir / "build" / "bundled" / "read-only", fs::perms(0555));
    run_ok("tar", {"-czf", (t.dir / "new.tar.gz").string(), "-C", (t.dir / "build").string(), "."});
    t.package = read_text(t.dir / "new.tar.gz");

    // Modes do not hold root back, so the install and the removal have to run under this object to
    // prove anything. It comes after the set-up, and being declared after `t` it is destroyed
    // before it.
    const test::AsOrdinaryUser ordinary;
    const auto installed = install_package(t.package, t.exe());
    ASSERT_TRUE(installed) << installed.error();
    EXPECT_EQ(read_text(t.app() / "bundled" / "read-only" / "file"), "0.4.0");
    EXPECT_EQ(fs::status(t.app() / "bundled" / "read-only").permissions(), fs::perms(0555));
    // The staging folder takes the application's place in the exchange, so this is the mode it
    // ended with; a tighter one used while unpacking would show here.
    EXPECT_EQ(fs::status(t.app()).permissions(), fs::perms(0755));
    remove_previous(*installed);
    EXPECT_EQ(t.beside_app(), (std::vector<std::string>{install_lock, "Tidewharf"}));
}

// Expected in two situations: when the write probe answers EACCES, EPERM or EROFS, and when the
// application folder belongs to another user.
const std::string installed_by_others =
    "Tidewharf Host was installed by the system or another user; update it the same way";

// `error` is captured by value because the returned hook is called long after this function's
// parameter is gone.
InstallHooks probe_fails_with(int error) {
    InstallHooks hooks;
    hooks.write_probe_fault = [error] { return error; };
    return hooks;
}

// The failures come from different stages: the probe beside the application, the unpacking, and
// the checks of what the package and the application folder hold. Whatever was made up to that
// point has to be gone again.
TEST(InstallTest, EveryFailureLeavesTheApplicationAsItWas) {
    const struct {
        const char* name;
        // May change the installation, the package or the hooks. It runs before the snapshot is
        // taken, so a file it adds, such as notes.txt, belongs to the state that must survive.
        std::function<void(Installed&, InstallHooks&)> arrange;
        // Only the start is compared, since some messages go on with a path or detail that a fixed
        // text cannot hold.
        std::string error_start;
    } cases[] = {
        // NOTE: tests run as root, who may write anywhere; the probe's
        // error stands for a folder this user cannot write.
        {"parent this user may not write", [](Installed&, InstallHooks& h) { h = probe_fails_with(EACCES); },
         installed_by_others},
        {"parent this user may not change", [](Installed&, InstallHooks& h) { h = probe_fails_with(EPERM); },
         installed_by_others},
        {"read-only file system", [](Installed&, InstallHooks& h) { h = probe_fails_with(EROFS); },
         installed_by_others},
        {"parent that fails otherwise", [](Installed&, InstallHooks& h) { h = probe_fails_with(EIO); },
         "cannot write beside "},
        {"package without the executable",
         [](Installed& t, InstallHooks&) {
             fs::remove(t.dir / "build" / "tidewharf-host");
             run_ok("tar", {"-czf", (t.dir / "new.tar.gz").string(), "-C", (t.dir / "build").string(), "."});
             // The constructor read the archive before the executable was taken out, so the new
             // one has to be read again.
             t.package = read_text(t.dir / "new.tar.gz");
         },
         "the package has no tidewharf-host, so it cannot replace this application"},
        {"not a tar.gz", [](Installed& t, InstallHooks&) { t.package = "plain text"; },
         "the package is not a"},
        // The swap would remove what the package does not hold.
        {"a file of the user's beside the executable",
         [](Installed& t, InstallHooks&) { test::write_text(t.app() / "notes.txt", "mine"); },
         "the application folder also holds files that are not part of Tidewharf Host (notes.txt); move them out or "
         "install the update by hand"},
    };
    for (const auto& c : cases) {
        Installed t;
        InstallHooks hooks;
        c.arrange(t, hooks);
        const auto before = snapshot(t.dir / "apps");
        const auto installed = install_package(t.package, t.exe(), hooks);
        ASSERT_FALSE(installed) << c.name;
        EXPECT_TRUE(installed.error().starts_with(c.error_start)) << c.name << ": " << installed.error();
        EXPECT_EQ(snapshot_but_the_lock(t.dir / "apps"), before) << c.name;
    }
}

TEST(InstallTest, AFolderOfAnotherUserIsRefused) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root can give a folder to another user";
    Installed t;
    // Changes the owner of the application folder alone, not of its contents or its parent, so
    // that one folder's owner is enough for the refusal.
    ASSERT_EQ(::chown(t.app().c_str(), 65534, 65534), 0) << std::strerror(errno);
    // The same answer is expected from the check made before a download and from the install
    // itself, so a user is not sent to download something that would then be refused.
    for (const bool before_download : {true, false}) {
        const std::string refused = before_download ? check_install(t.exe(), {}).error()
                                                    : install_package(t.package, t.exe()).error();
        EXPECT_EQ(refused, installed_by_others) << before_download;
        // Compared with the lock file included, unlike elsewhere: this refusal comes before even
        // that file is made.
        EXPECT_EQ(snapshot(t.dir / "apps"), t.before);
    }
}

// What the application folder may hold besides what an update replaces,
// judged before the download by the record or the feed's list of the
// package, and after the unpacking by the record or the package itself.
TEST(InstallTest, AnUpdateReplacesOnlyWhatTidewharfHostInstalled) {
    // A usable record decides alone; without one, or with one that cannot be used, the package's
    // top-level names decide. The refusal lists the names sorted and at most five: the seven files
    // g to a give "a, b, c, d, e, …", while exactly five give no "…".
    const std::string refusal_start = "the application folder also holds files that are not part of Tidewharf Host (";
    const std::string refusal_end = "); move them out or install the update by hand";
    const struct {
        const char* name;
        // A name ending in "/" stands for a folder: "bin/" is created as "bin" and shown without
        // the slash in the refusal.
        std::vector<std::string> extra;        // top-level files beside the executable
        std::optional<std::string> record;     // the record's text, when there is one
        // Used twice, to fill the package and to build the list given to `check_install`, so both
        // judgements see the same names.
        std::vector<std::string> package;      // the package's top-level names beyond the executable and bundled/
        std::string refused;                   // the names the refusal shows; empty: accepted
    } cases[] = {
        {"nothing but the application", {}, {}, {}, ""},
        {"a note without a record", {"notes.txt"}, {}, {}, "notes.txt"},
        {"files the package also holds, without a record", {"hostctl", "LICENSE"}, {}, {"LICENSE", "hostctl"}, ""},
        {"files the record lists", {"hostctl"}, R"({"files":["bundled","hostctl","tidewharf-host"]})", {}, ""},
        // With a record, the package does not count: the file is not ours.
        {"a file the package holds but the record does not list", {"hostctl"},
         R"({"files":["bundled","tidewharf-host"]})", {"hostctl"}, "hostctl"},
        {"an unusable record, judged by the package", {"hostctl"}, "not json", {"hostctl"}, ""},
        {"a record of another form, judged by the package", {"notes.txt"}, R"({"files":"notes.txt"})", {}, "notes.txt"},
        {"a record naming a path", {"notes.txt"}, R"({"files":["notes.txt/.."]})", {}, "notes.txt"},
        {"many files, the first five shown", {"g", "f", "e", "d", "c", "b", "a"}, {}, {}, "a, b, c, d, e, …"},
        {"exactly five files", {"e", "d", "c", "b", "a"}, {}, {}, "a, b, c, d, e"},
        {"hidden files and folders count", {".hidden", "bin/"}, {}, {}, ".hidden, bin"},
    };
    for (const auto& c : cases) {
        Installed t;
        for (const auto& name : c.extra) {
            if (name.ends_with("/"))
                fs::create_directory(t.app() / name.substr(0, name.size() - 1));
            else
                test::write_text(t.app() / name, "not part of it");
        }
        // The record file itself does not count as foreign, even when it is not listed in its own
        // text, as in the case "files the record lists".
        if (c.record) test::write_text(t.app() / installed_files_record, *c.record);
        for (const auto& name : c.package) test::write_text(t.dir / "build" / name, "packaged");
        run_ok("tar", {"-czf", (t.dir / "new.tar.gz").string(), "-C", (t.dir / "build").string(), "."});
        std::vector<std::string> package_names = {"bundled", "tidewharf-host"};
        package_names.insert(package_names.end(), c.package.begin(), c.package.end());
        // Taken once the extra files and the record are in place, because a refusal has to leave
        // those untouched too.
        const auto before = snapshot(t.dir / "apps");

        // Stands for the check before the download. It runs first, while the folder is still
        // unchanged, and the next line shows that it leaves at most the lock file behind.
        const auto checked = check_install(t.exe(), package_names);
        EXPECT_EQ(snapshot_but_the_lock(t.dir / "apps"), before) << c.name;
        const auto installed = install_package(read_text(t.dir / "new.tar.gz"), t.exe());
        if (c.refused.empty()) {
            EXPECT_TRUE(checked) << c.name << ": " << checked.error();
            ASSERT_TRUE(installed) << c.name << ": " << installed.error();
            EXPECT_EQ(read_text(t.app() / "bundled" / "version.txt"), "0.4.0") << c.name;
            continue;
        }
        ASSERT_FALSE(checked) << c.name;
        EXPECT_EQ(checked.error(), refusal_start + c.refused + refusal_end) << c.name;
        ASSERT_FALSE(installed) << c.name;
        // Both judgements must end in the same words, though one sees a list of names and the
        // other the unpacked package.
        EXPECT_EQ(installed.error(), checked.error()) << c.name;
        EXPECT_EQ(snapshot_but_the_lock(t.dir / "apps"), before) << c.name;
    }
}

// A feed may list what the package does not hold; the package decides.
TEST(InstallTest, TheUnpackedPackageIsJudgedAgain) {
    // The list given to the check claims notes.txt, so the check accepts it. The package holds
    // only the executable and bundled/, so after unpacking the same file counts as the user's, and
    // the swap that would have removed it does not take place.
    Installed t;
    test::write_text(t.app() / "notes.txt", "mine");
    ASSERT_TRUE(check_install(t.exe(), {"bundled", "notes.txt", "tidewharf-host"}));
    const auto installed = install_package(t.package, t.exe());
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error(), "the application folder also holds files that are not part of Tidewharf Host "
                                 "(notes.txt); move them out or install the update by hand");
    EXPECT_EQ(read_text(t.app() / "notes.txt"), "mine");
    // The package had already been unpacked when the refusal came, so this also shows that the
    // staging folder was cleared away.
    EXPECT_EQ(t.beside_app(), (std::vector<std::string>{install_lock, "Tidewharf"}));
}

// The record an install writes is the one the next install judges by, and a
// package's own record is replaced by what was really unpacked.
TEST(InstallTest, TheInstallRecordsWhatItUnpacked) {
    Installed t;
    test::write_text(t.dir / "build" / "LICENSE", "terms");
    // A package that brings its own record, claiming a file it does not hold. If that text were
    // kept, a later notes.txt of the user's would pass as installed and be lost in the next swap.
    test::write_text(t.dir / "build" / installed_files_record, R"({"files":["notes.txt"]})");
    run_ok("tar", {"-czf", (t.dir / "new.tar.gz").string(), "-C", (t.dir / "build").string(), "."});
    ASSERT_TRUE(install_package(read_text(t.dir / "new.tar.gz"), t.exe()));
    // The names are in byte order, so the capital in "LICENSE" puts it before "bundled". The
    // record lists itself as well.
    EXPECT_EQ(read_text(t.app() / installed_files_record),
              R"({"files":["LICENSE","bundled","tidewharf-host","tidewharf-host.files.json"]})" "\n");

    test::write_text(t.app() / "notes.txt", "mine");
    // The list names notes.txt, which was enough in the test before this one. Here an install has
    // written a record, and that outweighs the list.
    const auto next = check_install(t.exe(), {"bundled", "notes.txt", "tidewharf-host"});
    ASSERT_FALSE(next);
    EXPECT_EQ(next.error(), "the application folder also holds files that are not part of Tidewharf Host "
                            "(notes.txt); move them out or install the update by hand");
}

// In a bundle, what an update may replace is the single top-level name Contents. The executable
// lies inside it, so it is not looked for at the top as in the other layout.
TEST(InstallTest, ABundleHoldsContentsAndNoRecord) {
    TempDir dir;
    const fs::path bundle = dir / "Tidewharf Host.app";
    const fs::path exe = bundle / "Contents" / "MacOS" / "tidewharf-host";
    test::write_text(exe, "#!/bin/sh\n");
    EXPECT_TRUE(check_install(exe, {"Contents"}));
    test::write_text(bundle / "notes.txt", "mine");
    const auto refused = check_install(exe, {"Contents"});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "the application folder also holds files that are not part of Tidewharf Host "
                               "(notes.txt); move them out or install the update by hand");

    // Has to go before the install, which would refuse for the same reason as the check.
    fs::remove(bundle / "notes.txt");
    fs::create_directories(dir / "build" / "Contents" / "MacOS");
    test::write_text(dir / "build" / "Contents" / "MacOS" / "tidewharf-host", "#!/bin/sh\necho 2\n");
    run_ok("tar", {"-czf", (dir / "new.tar.gz").string(), "-C", (dir / "build").string(), "."});
    ASSERT_TRUE(install_package(read_text(dir / "new.tar.gz"), exe));
    // The whole bundle is compared, so a record written anywhere in it would fail the test.
    EXPECT_EQ(snapshot(bundle), (std::vector<std::string>{"Contents", "Contents/MacOS",
                                                          "Contents/MacOS/tidewharf-host=#!/bin/sh\necho 2\n"}));
}

// One stop of the folder swap: the step, a step failed before it (to reach
// the steps that run only after a failure), what the install answers when
// the step fails ("{apps}" and "{app}" stand for those folders; empty when
// it succeeds all the same), and the version in place afterwards.
struct SwapStop {
    os::SwapStep at;
    // Needed for the steps of the way back, which run only once `flush_parent` has failed. Empty
    // for the steps an ordinary install passes through.
    std::optional<os::SwapStep> failed_before;
    std::string error;
    // The version in place when the step returns EIO and the install can still react. For
    // `flush_parent` that is 0.3.0: the folders were already exchanged, and the install exchanges
    // them back.
    std::string after_error;
    // The version in place when the process dies just before the step and nothing can react. For
    // `flush_parent` that is 0.4.0, as the exchange is already done and nobody undoes it.
    std::string after_kill;
};

// Must stay above `swap_stops`: variables at this level are initialized in the order they are
// defined, and the table copies this text while it is being built.
const std::string io_error = std::strerror(EIO);

// clang-format off
const SwapStop swap_stops[] = {
    {os::SwapStep::flush_new, {}, "cannot put the new version in place: cannot flush {staging}: " + io_error,
     "0.3.0", "0.3.0"},
    {os::SwapStep::exchange, {}, "cannot put the new version in place: cannot exchange {app} with {staging}: " +
     io_error, "0.3.0", "0.3.0"},
    {os::SwapStep::flush_parent, {}, "cannot put the new version in place: cannot flush {apps}: " + io_error,
     "0.3.0", "0.4.0"},
    {os::SwapStep::exchange_back, os::SwapStep::flush_parent, "the new version is in place, but not safely: cannot "
     "flush {apps}: " + io_error + ", nor put the previous {app} back: " + io_error + "; it holds the new one; the "
     "previous version is kept at {staging} until the next start", "0.4.0", "0.4.0"},
    {os::SwapStep::flush_parent_back, os::SwapStep::flush_parent,
     "cannot put the new version in place: cannot flush {apps}: " + io_error, "0.3.0", "0.3.0"},
};
// clang-format on

std::string stop_name(const SwapStop& stop) {
    std::string name(os::swap_step_name(stop.at));
    if (stop.failed_before) name += " after a failed " + std::string(os::swap_step_name(*stop.failed_before));
    return name;
}

// Makes the staging folder's name predictable, ".Tidewharf.update-new-0123456789ab", so that a
// message can be compared in full and the name can be occupied in advance.
const std::string fixed_suffix = "0123456789ab";

// Tries the stops one after another, a fresh installation for each. The version is checked before
// the clearing, because that is what a user would be left with, and the folder's contents after
// it.
TEST(InstallSwap, EveryStepStoppedByAnErrorLeavesOneWholeVersionAndTheNextStartClearsTheRest) {
    for (const auto& stop : swap_stops) {
        Installed t;
        InstallHooks hooks;
        hooks.name_suffix = [] { return fixed_suffix; };
        // Guards against an empty success: if the install never asked about this step, no error
        // would have been injected there and the case would prove nothing.
        bool reached = false;
        hooks.swap_fault = [&](os::SwapStep step) {
            reached = reached || step == stop.at;
            // An empty `failed_before` equals no step, so then only `stop.at` fails. With both
            // set, the first failure leads the install onto the way back, where the second one
            // strikes.
            return step == stop.at || step == stop.failed_before ? EIO : 0;
        };
        const auto installed = install_package(t.package, t.exe(), hooks);
        ASSERT_TRUE(reached) << stop_name(stop);
        if (stop.error.empty()) {
            EXPECT_TRUE(installed) << stop_name(stop) << ": " << installed.error();
        } else {
            std::string expected = stop.error;
            const std::pair<std::string, fs::path> names[] = {
                {"{apps}", t.dir / "apps"}, {"{app}", t.app()}, {"{staging}", t.dir / "apps" / (".Tidewharf.update-new-" + fixed_suffix)}};
            // Replaces until the placeholder is no longer found. This ends only because the paths
            // put in do not contain the placeholder themselves.
            for (const auto& [key, value] : names)
                for (size_t at; (at = expected.find(key)) != std::string::npos;)
                    expected.replace(at, key.size(), value.string());
            ASSERT_FALSE(installed) << stop_name(stop);
            EXPECT_EQ(installed.error(), expected) << stop_name(stop);
        }
        EXPECT_EQ(t.version_in_place(), stop.after_error) << stop_name(stop);
        // Plays the next start. After a failed `exchange_back` this also removes the previous
        // version, which the install had kept until then.
        remove_install_leftovers(t.exe());
        EXPECT_EQ(t.beside_app(), (std::vector<std::string>{install_lock, "Tidewharf"})) << stop_name(stop);
    }
}

// The staging folder then holds the only copy of the previous version.
TEST(InstallSwap, AnExchangeNeitherFlushedNorUndoneKeepsThePreviousVersion) {
    // Both the flush after the exchange and the exchange back fail. Clearing the staging folder,
    // as other failures do, would then destroy the old version while the new one is not known to
    // be on disk.
    Installed t;
    InstallHooks hooks;
    hooks.name_suffix = [] { return fixed_suffix; };
    hooks.swap_fault = [](os::SwapStep step) {
        return step == os::SwapStep::flush_parent || step == os::SwapStep::exchange_back ? EIO : 0;
    };
    const auto installed = install_package(t.package, t.exe(), hooks);
    ASSERT_FALSE(installed);
    const fs::path staging = t.dir / "apps" / (".Tidewharf.update-new-" + fixed_suffix);
    EXPECT_TRUE(installed.error().ends_with("; the previous version is kept at " + staging.string() +
                                            " until the next start"))
        << installed.error();
    EXPECT_EQ(t.version_in_place(), "0.4.0");
    // Checked against the full snapshot, so the version kept is complete and not merely present.
    EXPECT_EQ(t.version_in(staging), "0.3.0");
}

// SIGKILL cannot be caught, so the install has to run in a process of its own. No cleaning code
// runs there: what is found afterwards is just what the steps before the stop had done.
TEST(InstallSwap, EveryStepStoppedByAKillLeavesOneWholeVersionAndTheNextStartClearsTheRest) {
    for (const auto& stop : swap_stops) {
        Installed t;
        os::ProcessOptions crash;
        crash.program = TW_INSTALL_CRASH;
        // The child reads the package from its file, so it is given new.tar.gz and not the bytes
        // in `t.package`. The suffix is not fixed here, so the clearing must recognize a name made
        // by the install itself.
        crash.args = {(t.dir / "new.tar.gz").string(), t.exe().string(), std::string(os::swap_step_name(stop.at))};
        if (stop.failed_before) crash.args.emplace_back(os::swap_step_name(*stop.failed_before));
        crash.timeout = std::chrono::seconds(60);
        const auto run = os::run_process(crash);
        ASSERT_TRUE(run.ok()) << run.error();
        // Any other ending means the step was not reached: exit code 0 for an install that went
        // through, 1 for one that failed, 2 for bad arguments. The -1 is shown when there is no
        // exit code at all.
        ASSERT_EQ(run->signal, SIGKILL) << stop_name(stop) << ": the install ended with exit code "
                                        << run->exit_code.value_or(-1) << ": " << run->err;
        EXPECT_EQ(t.version_in_place(), stop.after_kill) << stop_name(stop);
        // The lock file is still there, but the dead process no longer holds the lock, or this
        // call would leave the folders alone.
        remove_install_leftovers(t.exe());
        EXPECT_EQ(t.beside_app(), (std::vector<std::string>{install_lock, "Tidewharf"})) << stop_name(stop);
        // Checked a second time because the clearing must take away the other version and not
        // touch the one in place, whichever that is.
        EXPECT_EQ(t.version_in_place(), stop.after_kill) << stop_name(stop);
    }
}

TEST(InstallSwap, AFileSystemThatCannotExchangeIsRefusedAndNothingChanges) {
    // These errors say that the exchange is not supported, and they get a message of their own.
    // Another error at the same step, such as EIO, gives the general one in `swap_stops`.
    for (const int error : {EINVAL, ENOTSUP, ENOSYS}) {
        Installed t;
        InstallHooks hooks;
        hooks.swap_fault = [&](os::SwapStep step) { return step == os::SwapStep::exchange ? error : 0; };
        const auto installed = install_package(t.package, t.exe(), hooks);
        ASSERT_FALSE(installed) << std::strerror(error);
        EXPECT_EQ(installed.error(), "cannot update " + t.app().string() +
                                         ": this file system cannot replace the application safely (it cannot "
                                         "exchange two folders in one step); nothing was changed");
        EXPECT_EQ(snapshot_but_the_lock(t.dir / "apps"), t.before) << std::strerror(error);
    }
}

// The fixed suffix makes the clash certain. The install gives up with EEXIST instead of using what
// is there or trying another name, and it does not remove the folder or link it did not make.
TEST(InstallSwap, AStagingNameThatIsTakenIsNeverUsed) {
    for (const bool as_link : {false, true}) {
        Installed t;
        const fs::path staging = t.dir / "apps" / (".Tidewharf.update-new-" + fixed_suffix);
        // The link's target lies outside `apps`, so files written through the link would not show
        // in the snapshot; that is why it is checked separately for being empty.
        fs::create_directories(t.dir / "elsewhere");
        if (as_link)
            fs::create_directory_symlink(t.dir / "elsewhere", staging);
        else
            fs::create_directory(staging);
        const auto before = snapshot(t.dir / "apps");

        InstallHooks hooks;
        hooks.name_suffix = [] { return fixed_suffix; };
        const auto installed = install_package(t.package, t.exe(), hooks);
        ASSERT_FALSE(installed) << as_link;
        EXPECT_EQ(installed.error(),
                  "cannot create the staging folder: cannot create " + staging.string() + ": " + std::strerror(EEXIST));
        EXPECT_EQ(snapshot_but_the_lock(t.dir / "apps"), before) << as_link;
        EXPECT_TRUE(fs::is_empty(t.dir / "elsewhere")) << as_link;
        EXPECT_EQ(t.version_in_place(), "0.3.0");
    }
}

TEST(InstallLeftovers, OnlyWhatAnInstallMakesIsRemoved) {
    Installed t;
    const std::vector<std::string> leftovers = {".Tidewharf.update-new-1a2b", ".Tidewharf.update-previous-3c4d",
                                                ".Tidewharf.probe-5e6f"};
    // Near misses: another application's name, the right beginning with nothing after it, and the
    // same name without the leading dot. None of them may be taken for a leftover.
    const std::vector<std::string> kept = {".Other.update-new-1a2b", ".Tidewharf.update-new-", "Tidewharf",
                                           "Tidewharf.update-new-1a2b", "notes.txt"};
    for (const auto& name : leftovers) make_app(t.dir / "apps" / name, "0.2.0");
    // The link's name fits a leftover, so it is expected to go, but build, to which it points,
    // must keep its contents.
    fs::create_directory_symlink(t.dir / "build", t.dir / "apps" / ".Tidewharf.update-new-link");
    for (const auto& name : kept)
        if (name != "Tidewharf") test::write_text(t.dir / "apps" / name, "keep");

    remove_install_leftovers(t.exe());
    // No install has run in this test, so the lock file comes from the clearing itself, which
    // takes the same lock as an install.
    std::vector<std::string> kept_and_the_lock = kept;
    kept_and_the_lock.push_back(install_lock);
    std::sort(kept_and_the_lock.begin(), kept_and_the_lock.end());
    EXPECT_EQ(t.beside_app(), kept_and_the_lock);
    EXPECT_EQ(t.version_in_place(), "0.3.0");
    EXPECT_EQ(read_text(t.dir / "build" / "bundled" / "version.txt"), "0.4.0") << "a link is removed, not followed";
}

// An install or a removal cut short can leave folders whose modes forbid deleting what is in them.
// Their owner may change those modes, so the clearing has to manage without root's rights.
TEST(InstallLeftovers, FoldersTheirOwnerMayNotChangeAreRemovedToo) {
    Installed t;
    for (const char* name : {".Tidewharf.update-new-1a2b", ".Tidewharf.update-previous-3c4d"}) {
        make_app(t.dir / "apps" / name, "0.2.0");
        test::add_folders_the_owner_may_not_change(t.dir / "apps" / name / "bundled");
    }
    const test::AsOrdinaryUser ordinary;
    remove_install_leftovers(t.exe());
    EXPECT_EQ(t.beside_app(), (std::vector<std::string>{install_lock, "Tidewharf"}));
    EXPECT_EQ(t.version_in_place(), "0.3.0");
}

TEST(InstallLeftovers, AnInstallUnderWayInAnotherProcessIsLeftAlone) {
    Installed t;
    // Paused with the new version unpacked in its staging folder.
    test::PipedChild install(TW_INSTALL_CRASH,
                             {"--pause", (t.dir / "new.tar.gz").string(), t.exe().string(), "flush_new"});
    // Waits until the child has reached the step, so the comparisons below do not depend on
    // timing.
    ASSERT_EQ(install.read_line(), "paused at flush_new");
    const auto names = t.beside_app();
    // Makes sure there is something the clearing could wrongly remove; without a staging folder
    // the test would pass for nothing.
    ASSERT_TRUE(std::any_of(names.begin(), names.end(),
                            [](const std::string& name) { return name.starts_with(".Tidewharf.update-new-"); }));
    const auto during = snapshot(t.dir / "apps");

    // Returns while the child is still paused, so it does not wait for the lock: it finds it taken
    // and leaves everything as it is. Removing the staging folder now would take the new version
    // away just before the exchange.
    remove_install_leftovers(t.exe());
    EXPECT_EQ(snapshot(t.dir / "apps"), during);
    // Lets the paused child go on and waits for its end. Exit code 0 shows that the install went
    // through, undisturbed by the clearing.
    EXPECT_EQ(install.finish(), 0);
    EXPECT_EQ(t.version_in_place(), "0.4.0");
    // It ended without waiting for its new version, which keeps the previous
    // one beside it; the next start, with the lock free, lets it go.
    remove_install_leftovers(t.exe());
    EXPECT_EQ(t.beside_app(), (std::vector<std::string>{install_lock, "Tidewharf"}));
}

}  // namespace
}  // namespace tw::updates
