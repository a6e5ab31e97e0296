/*
 * Tests which directory is chosen as the root that holds the relay and the bridge. With a packaged
 * copy beside the executable the answer is the runtime directory, and whatever it lacks is first
 * filled in from that copy; files already there are kept, even if older. Without one, the search
 * goes up from the current directory to the nearest checkout and falls back to the grandparent.
 * Problems while filling in are written to stderr and do not change the answer; bringing an
 * existing copy up to date is left to the refresh.
 */
#include "runtime/repo_root.h"

#include <gtest/gtest.h>

#include <string>
#include <system_error>

#include "fixtures.h"
#include "runtime/bundle_status.h"
#include "runtime/locations.h"
#include "runtime/refresh.h"

namespace tw::runtime {
namespace {

using test::read_text;
using test::TempDir;
using test::write_text;

// A host with a complete packaged copy beside its executable, holding a
// manifest, each component's package file, an extra file in the relay and
// installed bridge dependencies.
class PackagedMode : public ::testing::Test {
protected:
    // The runtime directory is not created here, so each test decides how much of it exists. The
    // node_modules file is there to show that installed dependencies are not copied.
    PackagedMode() {
        test::write_markers(bundled);
        write_text(bundled / "tidewharf-bundle.json", test::manifest_text());
        write_text(bundled / "relay" / "extra.js", "packaged\n");
        write_text(bundled / "tidewharf-bridge" / "package.json", "{}");
        write_text(bundled / "tidewharf-bridge" / "node_modules" / "ws" / "index.js", "");
    }

    // The members are initialized in this order and each later one uses an earlier one, so the
    // order must stay. The directory, being first, is also destroyed last.
    TempDir dir;
    os::Platform platform = test::platform_in(dir);
    fs::path bundled = test::beside_exe(platform);
    fs::path runtime = dir / "config" / "tidewharf-host" / "runtime";
};

// All three required files are present, so nothing is copied. The manifest is neither compared nor
// replaced, although its text is not even JSON.
TEST_F(PackagedMode, ACompleteRuntimeCopyIsReturnedUntouched) {
    test::write_markers(runtime);
    write_text(runtime / "tidewharf-bundle.json", "an older manifest");

    EXPECT_EQ(get_repo_root(platform), runtime);
    EXPECT_EQ(read_text(runtime / "tidewharf-bundle.json"), "an older manifest");
    EXPECT_FALSE(fs::exists(runtime / "relay" / "extra.js"));
}

TEST_F(PackagedMode, AMissingRuntimeCopyIsFilledFromThePackagedOne) {
    EXPECT_EQ(get_repo_root(platform), runtime);
    EXPECT_TRUE(has_component_markers(runtime));
    EXPECT_EQ(read_text(runtime / "tidewharf-bundle.json"), test::manifest_text());
    EXPECT_EQ(read_text(runtime / "relay" / "extra.js"), "packaged\n");
    EXPECT_EQ(read_text(runtime / "tidewharf-bridge" / "package.json"), "{}");
    EXPECT_FALSE(fs::exists(runtime / "tidewharf-bridge" / "node_modules"));
}

// Both copies get their entry files from write_markers, so the text of server.js cannot tell them
// apart. The absence of extra.js and package.json is what shows that neither component was copied
// again.
TEST_F(PackagedMode, OnlyTheManifestIsCopiedIntoARuntimeWithBothMarkers) {
    test::write_markers(runtime);

    EXPECT_EQ(get_repo_root(platform), runtime);
    EXPECT_EQ(read_text(runtime / "tidewharf-bundle.json"), test::manifest_text());
    EXPECT_EQ(read_text(runtime / "relay" / "server.js"), "// relay\n");
    EXPECT_FALSE(fs::exists(runtime / "relay" / "extra.js"));
    EXPECT_FALSE(fs::exists(runtime / "tidewharf-bridge" / "package.json"));
}

TEST_F(PackagedMode, OnlyTheMissingComponentIsCopied) {
    // This text differs from the packaged entry file, so copying the relay over it would be
    // noticed.
    write_text(runtime / "relay" / "server.js", "the runtime's own relay\n");

    EXPECT_EQ(get_repo_root(platform), runtime);
    EXPECT_EQ(read_text(runtime / "relay" / "server.js"), "the runtime's own relay\n");
    EXPECT_FALSE(fs::exists(runtime / "relay" / "extra.js"));
    EXPECT_TRUE(fs::exists(runtime / "tidewharf-bridge" / "bin" / "tidewharf.js"));
    EXPECT_TRUE(fs::exists(runtime / "tidewharf-bundle.json"));
}

TEST_F(PackagedMode, AFailedRepairIsADeveloperWarningAndTheRuntimeIsStillReturned) {
    // A file takes the name of the runtime directory's parent, so neither component can be copied.
    // Two warnings are expected and no third one about the manifest.
    write_text(dir / "config" / "tidewharf-host", "a file where the folder belongs");

    ::testing::internal::CaptureStderr();
    // Only this call runs between starting and ending the capture, so the text compared below
    // holds its output and nothing else.
    const fs::path root = get_repo_root(platform);
    const std::string warnings = ::testing::internal::GetCapturedStderr();

    EXPECT_EQ(root, runtime);
    const std::string reason = std::make_error_code(std::errc::not_a_directory).message();
    EXPECT_EQ(warnings, "WARN app_lib: Failed to copy relay to runtime dir: " + reason + "\n" +
                            "WARN app_lib: Failed to copy bridge to runtime dir: " + reason + "\n");
}

// A packaged component with a file that cannot be copied: a folder stands
// where its copy goes.
struct FailedComponentCase {
    const char* name;
    const char* blocked;  // relative to the packaged copy and to the runtime directory
    const char* warning;  // the developer warning, up to the path
    const char* other;    // the other component's entry file, still copied
};

void PrintTo(const FailedComponentCase& c, std::ostream* os) { *os << c.name; }

// PackagedMode already derives from testing::Test, so only the parameter interface is added;
// TestWithParam would bring in Test a second time.
class PackagedModeFailedComponent : public PackagedMode,
                                    public ::testing::WithParamInterface<FailedComponentCase> {};

// A manifest beside both entry files would make the half-copied tree pass as complete, and it
// would never be repaired. Leaving it out keeps the refresh available, while the component that
// did not fail is still copied.
TEST_P(PackagedModeFailedComponent, KeepsTheManifestOutSoThatARefreshRedoesTheCopy) {
    const auto& c = GetParam();
    // The folder takes the name of a file to be copied, and "held" keeps it from being empty. In
    // the relay row relay/extra.js is blocked and the bridge still arrives.
    fs::create_directories(runtime / c.blocked / "held");

    ::testing::internal::CaptureStderr();
    const fs::path root = get_repo_root(platform);
    const std::string warnings = ::testing::internal::GetCapturedStderr();

    EXPECT_EQ(root, runtime);
    EXPECT_EQ(warnings, std::string("WARN app_lib: ") + c.warning + (bundled / c.blocked).string() + ": " +
                            std::make_error_code(std::errc::is_a_directory).message() + "\n");
    EXPECT_TRUE(fs::exists(runtime / c.other));
    EXPECT_FALSE(fs::exists(runtime / "tidewharf-bundle.json"));
    const auto status = runtime_bundle_status(platform, false);
    EXPECT_FALSE(status.runtime_current);
    EXPECT_TRUE(status.refresh_available);

    // Succeeds although the blocking folder is still there, because a refresh replaces the runtime
    // directory as a whole and does not write into it.
    const auto refreshed = refresh_runtime_from_bundle(platform, false);
    ASSERT_TRUE(refreshed.ok()) << refreshed.error();
    EXPECT_TRUE(refreshed->runtime_current);
    EXPECT_EQ(read_text(runtime / "relay" / "extra.js"), "packaged\n");
    EXPECT_EQ(read_text(runtime / "tidewharf-bridge" / "package.json"), "{}");
}

INSTANTIATE_TEST_SUITE_P(Cases, PackagedModeFailedComponent,
                         ::testing::Values(FailedComponentCase{"relay", "relay/extra.js",
                                                               "Failed to copy relay to runtime dir: ",
                                                               "tidewharf-bridge/bin/tidewharf.js"},
                                           FailedComponentCase{"bridge", "tidewharf-bridge/package.json",
                                                               "Failed to copy bridge to runtime dir: ",
                                                               "relay/server.js"}));

struct CheckoutCase {
    const char* name;
    int markers_up;  // markers this many levels above the current directory; -1: none
    // Levels from the current directory up to the expected root; 2 is the grandparent, the answer
    // when no checkout is found.
    int expected_up;
};

void PrintTo(const CheckoutCase& c, std::ostream* os) { *os << c.name; }

class DevelopmentMode : public ::testing::TestWithParam<CheckoutCase> {};

TEST_P(DevelopmentMode, FindsTheNearestCheckoutWithinFourAncestors) {
    const auto& c = GetParam();
    TempDir dir;
    auto platform = test::platform_in(dir);
    // Six levels deep, so that five levels up is still inside the temporary directory. Counting
    // from f, four up is b and five up is a; markers in a are out of reach and the answer is d,
    // two up.
    platform.current_dir = dir / "a" / "b" / "c" / "d" / "e" / "f";
    fs::create_directories(platform.current_dir);
    const auto up = [&](int levels) {
        fs::path p = platform.current_dir;
        for (int i = 0; i < levels; ++i) p = p.parent_path();
        return p;
    };
    // up(-1) would return the current directory itself, because its loop never runs, so the row
    // without markers has to skip this.
    if (c.markers_up >= 0) test::write_markers(up(c.markers_up));

    EXPECT_EQ(get_repo_root(platform), up(c.expected_up));
}

INSTANTIATE_TEST_SUITE_P(Cases, DevelopmentMode,
                         ::testing::Values(CheckoutCase{"in the current directory", 0, 0},
                                           CheckoutCase{"three levels up", 3, 3}, CheckoutCase{"four levels up", 4, 4},
                                           CheckoutCase{"five levels up: too far", 5, 2},
                                           CheckoutCase{"none: the grandparent", -1, 2}));

// The outer checkout is also the grandparent of tools, the fallback. Only a search that stops at
// the nearest markers gives inner.
TEST(DevelopmentMode, TheNearestOfTwoCheckoutsWins) {
    TempDir dir;
    auto platform = test::platform_in(dir);
    platform.current_dir = dir / "outer" / "inner" / "tools";
    test::write_markers(dir / "outer");
    test::write_markers(dir / "outer" / "inner");
    EXPECT_EQ(get_repo_root(platform), dir / "outer" / "inner");
}

// The runtime copy has all three files, yet it counts only when there is a packaged copy beside
// the executable.
TEST(DevelopmentMode, TheRuntimeCopyIsNotUsedWithoutAPackagedOne) {
    TempDir dir;
    auto platform = test::platform_in(dir);
    const fs::path runtime = dir / "config" / "tidewharf-host" / "runtime";
    test::write_markers(runtime);
    write_text(runtime / "tidewharf-bundle.json", test::manifest_text());
    test::write_markers(dir / "work");
    EXPECT_EQ(get_repo_root(platform), dir / "work");
}

TEST(DevelopmentMode, UnknownCurrentDirectoryGivesTheRelativeDot) {
    TempDir dir;
    auto platform = test::platform_in(dir);
    platform.current_dir.clear();
    EXPECT_EQ(get_repo_root(platform), fs::path("."));
}

// The parent of "/" is "/" again, so going up two levels from "/" or "/var" ends at "/" and not at
// an empty path.
TEST(DevelopmentMode, NearTheRootTheHighestAncestorIsReturned) {
    os::Platform platform;
    platform.current_dir = "/";
    EXPECT_EQ(get_repo_root(platform), fs::path("/"));
    platform.current_dir = "/var";
    EXPECT_EQ(get_repo_root(platform), fs::path("/"));
}

}  // namespace
}  // namespace tw::runtime
