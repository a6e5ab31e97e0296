/*
 * Checks where the host looks for its runtime copy and its packaged components, and how paths are
 * turned into display text. The runtime root is derived from the configuration directory alone. A
 * packaged root counts only when both entry files are present, and the folder beside the
 * executable is tried before the application's Resources folder.
 */
#include "runtime/locations.h"

#include <gtest/gtest.h>

#include "fixtures.h"

namespace tw::runtime {
namespace {

TEST(RuntimeRoot, LivesBesideTheConfigurationFile) {
    test::TempDir dir;
    const auto platform = test::platform_in(dir);
    EXPECT_EQ(runtime_root(platform), dir / "config" / "tidewharf-host" / "runtime");
    // Asking for the location must not create anything on disk.
    EXPECT_FALSE(fs::exists(dir / "config"));
}

TEST(RuntimeRoot, IsRelativeWithoutAConfigurationDirectory) {
    test::TempDir dir;
    auto platform = test::platform_in(dir);
    // With no configuration directory the root falls back to one relative to the current
    // directory, instead of failing.
    platform.config_dir.reset();
    EXPECT_EQ(runtime_root(platform), fs::path(".") / "tidewharf-host" / "runtime");
}

TEST(ComponentMarkers, NeedBothEntryFilesAndFollowLinks) {
    test::TempDir dir;
    EXPECT_FALSE(has_component_markers(dir.path()));
    test::write_text(dir / "relay" / "server.js", "");
    // The relay's entry alone is not enough.
    EXPECT_FALSE(has_component_markers(dir.path()));

    test::write_text(dir / "elsewhere.js", "");
    fs::create_directories(dir / "tidewharf-bridge" / "bin");
    fs::create_symlink(dir / "missing.js", dir / "tidewharf-bridge" / "bin" / "tidewharf.js");
    EXPECT_FALSE(has_component_markers(dir.path())) << "a dangling link is no entry file";

    // The dangling link has to go first, since create_symlink fails on a name that is already
    // taken.
    fs::remove(dir / "tidewharf-bridge" / "bin" / "tidewharf.js");
    fs::create_symlink(dir / "elsewhere.js", dir / "tidewharf-bridge" / "bin" / "tidewharf.js");
    EXPECT_TRUE(has_component_markers(dir.path()));
}

// The candidate a row expects to win, turned into a path inside the test because the temporary
// directory differs for each run.
enum class Found { none, beside, resources };

struct PackagedCase {
    const char* name;
    // One flag for each entry file in each candidate root, so a root can be left half complete.
    bool beside_relay, beside_bridge, resources_relay, resources_bridge;
    Found found;
};

void PrintTo(const PackagedCase& c, std::ostream* os) { *os << c.name; }

class PackagedCopy : public ::testing::TestWithParam<PackagedCase> {};

TEST_P(PackagedCopy, IsTheFirstCandidateWithBothMarkers) {
    const auto& c = GetParam();
    test::TempDir dir;
    const auto platform = test::platform_in(dir);
    const fs::path beside = test::beside_exe(platform);
    const fs::path resources = test::in_resources(platform);
    // relay_entry and bridge_entry come from the code under test, so this table checks only the
    // choice of root. The file names themselves are fixed by the marker test above, which spells
    // them out.
    if (c.beside_relay) test::write_text(relay_entry(beside), "");
    if (c.beside_bridge) test::write_text(bridge_entry(beside), "");
    if (c.resources_relay) test::write_text(relay_entry(resources), "");
    if (c.resources_bridge) test::write_text(bridge_entry(resources), "");

    const auto expected = c.found == Found::beside      ? std::optional(beside)
                          : c.found == Found::resources ? std::optional(resources)
                                                        : std::nullopt;
    EXPECT_EQ(bundled_root_from_exe(platform), expected);
}

// In the last row the relay lies beside the executable and the bridge in Resources. Each root
// lacks one marker, so neither is chosen and the halves are not combined.
INSTANTIATE_TEST_SUITE_P(
    Cases, PackagedCopy,
    ::testing::Values(PackagedCase{"neither", false, false, false, false, Found::none},
                      PackagedCase{"beside only", true, true, false, false, Found::beside},
                      PackagedCase{"resources only", false, false, true, true, Found::resources},
                      PackagedCase{"both: beside wins", true, true, true, true, Found::beside},
                      PackagedCase{"beside lacks the bridge", true, false, true, true, Found::resources},
                      PackagedCase{"beside lacks the relay", false, true, true, true, Found::resources},
                      PackagedCase{"one marker each", true, false, false, true, Found::none}));

TEST(PackagedCopy, NoneWithoutAnExecutablePath) {
    test::TempDir dir;
    auto platform = test::platform_in(dir);
    // A complete tree is in place, so the empty executable path is the only reason for finding
    // none.
    test::write_markers(test::beside_exe(platform));
    platform.executable.clear();
    EXPECT_EQ(bundled_root_from_exe(platform), std::nullopt);
}

TEST(DisplayForm, IsThePathTextWithInvalidBytesReplaced) {
    // Spaces and valid non-ASCII text pass through unchanged.
    EXPECT_EQ(display_form("/Users/me/Library/Application Support/桥"), "/Users/me/Library/Application Support/桥");
    // The literal is split after \xFF because the following b is a hex digit and would become part
    // of the escape.
    EXPECT_EQ(display_form("/tmp/a\xFF"
                           "b"),
              "/tmp/a\xEF\xBF\xBD"
              "b");
}

}  // namespace
}  // namespace tw::runtime
