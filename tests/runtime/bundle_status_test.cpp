/*
 * Checks how the packaged components are compared with the runtime copy, and what the host then
 * reports. Each table row lays out the two directories on disk, asks for the status with a running
 * flag, and compares every field. Without a complete packaged tree and a readable manifest the
 * answer is development mode; matching manifests are up to date; anything else can be refreshed,
 * and the refresh is deferred while the host runs. A separate test fixes the JSON form of a
 * status.
 */
#include "runtime/bundle_status.h"

#include <gtest/gtest.h>

#include "fixtures.h"

namespace tw::runtime {
namespace {

using test::manifest_text;

// The message is compared as a whole string, so any change to the wording has to be made here as
// well.
constexpr const char* development = "未找到打包组件清单，开发模式下这是正常现象。";
constexpr const char* up_to_date = "运行时 Bridge 和 Relay 与打包组件一致。";
constexpr const char* restart = "Restart Host to apply the packaged bridge and relay update.";
constexpr const char* refreshable = "可以从打包组件刷新运行时 Bridge 和 Relay。";

// Manifests that differ only in the relay's package: null, or an object
// whose name and version are both absent.
std::string with_relay_package(const std::string& package) {
    // The bridge has no package key at all, which reads the same as null, so the two manifests
    // below can differ in the relay alone.
    return R"({"schemaVersion": 1, "generatedAt": "g", "relay": {"package": )" + package +
           R"(, "hash": "relay-1"}, "bridge": {"hash": "bridge-1"}})";
}
const std::string relay_package_null = with_relay_package("null");
const std::string relay_package_empty = with_relay_package("{}");

struct StatusCase {
    // Shown by PrintTo when a row fails, so it should tell the rows apart.
    const char* name;
    // Kept apart from bundled_text so that a row can have a manifest without the tree, or the tree
    // without a manifest.
    bool packaged;             // a complete packaged tree beside the executable
    std::string bundled_text;  // its manifest file; empty: none
    std::string runtime_text;  // the runtime directory's manifest file; empty: none
    bool running;
    // The expected runtime_current, refresh_available and refresh_deferred, in that order. No row
    // is both current and available, and deferred is set only where the refresh is available and
    // the host is running.
    bool current, available, deferred;
    const char* message;
};

void PrintTo(const StatusCase& c, std::ostream* os) { *os << c.name; }

class BundleStatus : public ::testing::TestWithParam<StatusCase> {};

TEST_P(BundleStatus, FollowsTheDecisionTable) {
    const auto& c = GetParam();
    test::TempDir dir;
    const auto platform = test::platform_in(dir);
    const fs::path bundled = test::beside_exe(platform);
    // Follows from platform_in, which puts the configuration directory at `config`; the status has
    // to arrive at the same path by itself.
    const fs::path runtime = dir / "config" / "tidewharf-host" / "runtime";
    // The markers alone make the tree complete. The manifest is written separately, and only when
    // the row has text for it.
    if (c.packaged) test::write_markers(bundled);
    if (!c.bundled_text.empty()) test::write_text(bundled / "tidewharf-bundle.json", c.bundled_text);
    if (!c.runtime_text.empty()) test::write_text(runtime / "tidewharf-bundle.json", c.runtime_text);

    const auto status = runtime_bundle_status(platform, c.running);
    EXPECT_EQ(status.runtime_current, c.current);
    EXPECT_EQ(status.refresh_available, c.available);
    EXPECT_EQ(status.refresh_deferred, c.deferred);
    EXPECT_EQ(status.message, c.message);
    // An incomplete tree is reported as development mode even when a manifest file lies in it, so
    // neither its path nor its manifest may show.
    EXPECT_EQ(status.bundled_path, c.packaged ? bundled.string() : "(development mode)");
    EXPECT_EQ(status.runtime_path, runtime.string());
    // A packaged row without manifest text still works here: parsing an empty string gives
    // nothing, the same result as having no file.
    EXPECT_EQ(status.bundled_manifest, c.packaged ? parse_bundle_manifest(c.bundled_text) : std::nullopt);
    EXPECT_EQ(status.runtime_manifest, parse_bundle_manifest(c.runtime_text));
}

// A missing and an unreadable runtime manifest both lead to a refresh, whereas the same faults in
// the packaged manifest mean development mode, as there is then nothing to compare with. For
// example, bridge-0 against bridge-1 while running gives available and deferred with the restart
// message, and a difference in generatedAt alone counts as current.
INSTANTIATE_TEST_SUITE_P(
    Cases, BundleStatus,
    ::testing::Values(
        StatusCase{"development mode", false, "", "", false, false, false, false, development},
        StatusCase{"development mode with a runtime manifest", false, "", manifest_text(), true, false, false, false,
                   development},
        StatusCase{"unpackaged manifest beside an incomplete tree", false, manifest_text(), manifest_text(), false,
                   false, false, false, development},
        StatusCase{"packaged manifest missing", true, "", manifest_text(), false, false, false, false, development},
        StatusCase{"packaged manifest unreadable", true, "{", manifest_text(), true, false, false, false, development},
        StatusCase{"same manifests", true, manifest_text(), manifest_text(), false, true, false, false, up_to_date},
        StatusCase{"same manifests while running", true, manifest_text(), manifest_text(), true, true, false, false,
                   up_to_date},
        StatusCase{"only generatedAt differs", true, manifest_text(), manifest_text("relay-1", "bridge-1", "earlier"),
                   false, true, false, false, up_to_date},
        StatusCase{"runtime manifest missing", true, manifest_text(), "", false, false, true, false, refreshable},
        StatusCase{"runtime manifest missing while running", true, manifest_text(), "", true, false, true, true,
                   restart},
        StatusCase{"runtime manifest unreadable", true, manifest_text(), "[]", false, false, true, false, refreshable},
        StatusCase{"bridge hash differs while running", true, manifest_text(), manifest_text("relay-1", "bridge-0"),
                   true, false, true, true, restart},
        StatusCase{"null package against an empty one", true, relay_package_empty, relay_package_null, false, false,
                   true, false, refreshable}));

TEST(BundleStatusJson, WritesSnakeCaseKeysInOrder) {
    // Filled by hand, not computed from files. The runtime manifest and runtime_current are left
    // at their defaults, which have to come out as null and false.
    RuntimeBundleStatus status;
    status.bundled_manifest = parse_bundle_manifest(relay_package_null);
    status.refresh_available = true;
    status.refresh_deferred = true;
    status.bundled_path = "/Applications/Tidewharf Host.app/Contents/MacOS/bundled";
    status.runtime_path = "/Users/me/Library/Application Support/tidewharf-host/runtime";
    status.message = restart;
    // Comparing the text fixes the key order too. The status uses snake_case, while the manifest
    // nested in it keeps the camelCase keys of its own file.
    EXPECT_EQ(to_json_text(to_json(status)),
              R"({"bundled_manifest":{"schemaVersion":1,"generatedAt":"g",)"
              R"("relay":{"package":null,"hash":"relay-1"},"bridge":{"package":null,"hash":"bridge-1"}},)"
              R"("runtime_manifest":null,"runtime_current":false,"refresh_available":true,"refresh_deferred":true,)"
              R"("bundled_path":"/Applications/Tidewharf Host.app/Contents/MacOS/bundled",)"
              R"("runtime_path":"/Users/me/Library/Application Support/tidewharf-host/runtime",)"
              R"("message":"Restart Host to apply the packaged bridge and relay update."})");
}

}  // namespace
}  // namespace tw::runtime
