#include <gtest/gtest.h>

#include "fixtures.h"
#include "updates/install.h"

namespace tw::updates {
namespace {

using test::make_app;
using test::read_text;
using test::run_ok;
using test::snapshot;
using test::TempDir;

std::string archive(const TempDir& dir, const Json& entries) {
    const fs::path out = dir / "made.tar.gz";
    run_ok(TW_MAKE_ARCHIVE, {out.string(), entries.dump()});
    return read_text(out);
}

Json file(const std::string& name, const std::string& data = "x") {
    return {{"name", name}, {"type", "file"}, {"data", data}};
}
Json link(const std::string& name, const std::string& target, const char* type = "symlink") {
    return {{"name", name}, {"type", type}, {"target", target}};
}

TEST(InstallTest, UnpackRefusesWhatCouldReachOutsideTheFolder) {
    const struct {
        const char* name;
        // A vector, not a Json: a Json braced from one element may be that
        // element rather than an array of it, depending on the compiler.
        std::vector<Json> entries;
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
        {"character device", {{{"name", "null"}, {"type", "chr"}}},
         "the package holds a device, FIFO or socket, which is not accepted: null"},
        {"fifo", {{{"name", "pipe"}, {"type", "fifo"}}},
         "the package holds a device, FIFO or socket, which is not accepted: pipe"},
    };
    for (const auto& c : cases) {
        TempDir dir;
        fs::create_directories(dir / "parent" / "into");
        const auto unpacked = unpack_package(archive(dir, Json(c.entries)), dir / "parent" / "into");
        ASSERT_FALSE(unpacked) << c.name;
        EXPECT_EQ(unpacked.error(), c.error) << c.name;
        // A refused package may leave part of itself in `into`, never beside it.
        std::vector<std::string> beside;
        for (const auto& e : fs::directory_iterator(dir / "parent")) beside.push_back(e.path().filename().string());
        EXPECT_EQ(beside, std::vector<std::string>{"into"}) << c.name;
        EXPECT_FALSE(fs::exists("/tmp/tw-escape")) << c.name;
    }
}

TEST(InstallTest, UnpackKeepsLinksThatStayInsideAndDropsSetIdBits) {
    TempDir dir;
    fs::create_directories(dir / "into");
    const Json fair = {file("./Versions/A/lib", "code"), link("Versions/Current", "A"),
                       link("a/b/up", "../../Versions/A/lib"), link("lib-again", "Versions/A/lib", "hardlink"),
                       {{"name", "tool"}, {"type", "file"}, {"data", "#!"}, {"mode", 04755}}};
    const auto ok = unpack_package(archive(dir, fair), dir / "into");
    ASSERT_TRUE(ok) << ok.error();
    EXPECT_EQ(read_text(dir / "into" / "Versions" / "Current" / "lib"), "code");
    EXPECT_EQ(read_text(dir / "into" / "a" / "b" / "up"), "code");
    EXPECT_EQ(read_text(dir / "into" / "lib-again"), "code");
    EXPECT_EQ(fs::status(dir / "into" / "tool").permissions() & fs::perms::set_uid, fs::perms::none);
}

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

// An application at 0.3.0 and the package of 0.4.0.
struct Installed {
    Installed() {
        make_app(dir / "apps" / "Tidewharf", "0.3.0");
        make_app(dir / "build", "0.4.0");
        run_ok("tar", {"-czf", (dir / "new.tar.gz").string(), "-C", (dir / "build").string(), "."});
        package = read_text(dir / "new.tar.gz");
        before = snapshot(dir / "apps");
    }
    fs::path exe() const { return dir / "apps" / "Tidewharf" / "tidewharf-host"; }

    TempDir dir;
    std::string package;
    std::vector<std::string> before;
};

TEST(InstallTest, InstallsThePackageInPlaceAndLeavesNothingBehind) {
    Installed t;
    const auto installed = install_package(t.package, t.exe());
    ASSERT_TRUE(installed) << installed.error();
    EXPECT_EQ(read_text(t.dir / "apps" / "Tidewharf" / "bundled" / "version.txt"), "0.4.0");
    EXPECT_EQ(run_ok(t.exe().string(), {"--flag"}), "tidewharf-host 0.4.0 --flag\n");
    // The previous version and the staging folder are gone.
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(t.dir / "apps")) names.push_back(e.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"Tidewharf"});
}

TEST(InstallTest, EveryFailureLeavesTheApplicationAsItWas) {
    const struct {
        const char* name;
        std::function<void(Installed&, InstallHooks&)> arrange;
        std::string error_start;
    } cases[] = {
        {"swap fails after the previous version moved aside",
         [](Installed&, InstallHooks& hooks) {
             hooks.before_step = [](std::string_view step) -> Result<void> {
                 if (step == step_move_new_into_place) return fail("disk pulled");
                 return {};
             };
         },
         "cannot move the new version into place, the previous version was put back: disk pulled"},
        {"swap fails before anything moved",
         [](Installed&, InstallHooks& hooks) {
             hooks.before_step = [](std::string_view step) -> Result<void> {
                 if (step == step_move_previous_aside) return fail("busy");
                 return {};
             };
         },
         "cannot move the previous version aside: busy"},
        // NOTE: tests run as root, who may write anywhere; this pins what an
        // unwritable folder does to the install, not how it is detected.
        {"folder this user cannot change",
         [](Installed&, InstallHooks& hooks) {
             hooks.check_writable = [](const fs::path& app) -> Result<void> {
                 return fail("cannot update " + app.string() + ": this user cannot change the folder");
             };
         },
         "cannot update "},
        {"package without the executable",
         [](Installed& t, InstallHooks&) {
             fs::remove(t.dir / "build" / "tidewharf-host");
             run_ok("tar", {"-czf", (t.dir / "new.tar.gz").string(), "-C", (t.dir / "build").string(), "."});
             t.package = read_text(t.dir / "new.tar.gz");
         },
         "the package has no tidewharf-host, so it cannot replace this application"},
        {"not a tar.gz", [](Installed& t, InstallHooks&) { t.package = "plain text"; },
         "the package is not a"},
    };
    for (const auto& c : cases) {
        Installed t;
        InstallHooks hooks;
        c.arrange(t, hooks);
        const auto installed = install_package(t.package, t.exe(), hooks);
        ASSERT_FALSE(installed) << c.name;
        EXPECT_TRUE(installed.error().starts_with(c.error_start)) << c.name << ": " << installed.error();
        EXPECT_EQ(snapshot(t.dir / "apps"), t.before) << c.name;
    }
}

}  // namespace
}  // namespace tw::updates
