/*
 * Checks how build_snapshot turns collected inputs into the diagnostics report: a list of checks,
 * a preset, recommended actions and a one-line summary. Nearly every test starts from ready_mac,
 * where everything passes, changes a few inputs and looks at the checks those inputs drive. Tables
 * of cases pin the status, wording and action for each combination. Nothing here probes a real
 * machine, since the inputs are plain values, the clock included. Titles, details and the order of
 * checks and JSON keys are compared exactly, so a changed word or a moved check fails a test.
 */
#include "diagnostics/snapshot.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace tw::diagnostics {
namespace {

using Outcome = UpdateProbe::Outcome;

// Equal suffixes give equal manifests and different ones differ in both hashes: "2" yields relay-2
// and bridge-2. Tests use this to set up a runtime copy that matches the bundle or lags behind it.
runtime::BundleManifest manifest(const std::string& hash) {
    runtime::BundleManifest m;
    m.schema_version = 1;
    m.relay.hash = "relay-" + hash;
    m.bridge.hash = "bridge-" + hash;
    return m;
}

// A Mac where everything is in order: every check passes.
SnapshotInputs ready_mac() {
    SnapshotInputs in;
    in.configured_relay_url = "wss://relay.example/r";
    in.runtime.bundled_manifest = manifest("2");
    in.runtime.runtime_manifest = manifest("2");
    // Set by hand, as nothing here derives it from the two manifests. A test that changes the
    // manifests has to keep this flag in step itself.
    in.runtime.runtime_current = true;
    in.runtime.message = "运行时 Bridge 和 Relay 与打包组件一致。";
    in.debug.node_version = "v20.11.1";
    in.debug.relay_server_exists = true;
    in.debug.bridge_bin_exists = true;
    in.bridge_status.state = "waiting_for_connection";
    in.bridge_status.bridge = "running";
    // The payload is what the pairing check looks at, while the code decides the "Connection code"
    // part of the processes check. Both are needed for the fully ready state.
    in.bridge_status.pairing_payload = R"({"code":"1"})";
    in.bridge_status.pairing_code = "1";
    in.update.outcome = Outcome::up_to_date;
    // A fixed time in milliseconds, which must come out as 2025-12-15T04:05:06.789 in the report.
    in.generated_at_utc_ms = 1765771506789;
    return in;
}

// Looks a check up by id, so most tests do not depend on its position. The result points into the
// snapshot, which must outlive it: callers that pass a temporary store a copy, and the others keep
// the snapshot in a variable. An unknown id throws, which fails the test with the id in the
// message.
const DiagnosticCheck& check(const DiagnosticsSnapshot& snapshot, const std::string& id) {
    const auto it = std::find_if(snapshot.checks.begin(), snapshot.checks.end(),
                                 [&](const DiagnosticCheck& c) { return c.id == id; });
    if (it == snapshot.checks.end()) throw std::runtime_error("no check " + id);
    return *it;
}

// Collects the keys in the order the object yields them, so comparing the result checks the order
// as well as the names.
std::vector<std::string> keys(const Json& object) {
    std::vector<std::string> out;
    for (const auto& [key, value] : object.items()) out.push_back(key);
    return out;
}

TEST(Snapshot, AReadyMacPassesEveryCheckInTheFixedOrder) {
    const auto snapshot = build_snapshot(ready_mac());
    std::vector<std::pair<std::string, std::string>> ids_and_titles;
    for (const auto& c : snapshot.checks) {
        ids_and_titles.emplace_back(c.id, c.title);
        EXPECT_EQ(c.status, "pass") << c.id << ": " << c.detail;
        EXPECT_FALSE(c.action) << c.id;
    }
    // Comparing whole vectors fixes both the order and the number of checks. The numeric indexes
    // used below and in the JSON test rest on this order, for example 1 for node and 7 for
    // updater.
    EXPECT_EQ(ids_and_titles, (std::vector<std::pair<std::string, std::string>>{
                                  {"runtime-current", "打包的 Bridge 和 Relay"},
                                  {"node", "Node.js"},
                                  {"runtime-paths", "运行时文件"},
                                  {"relay-url", "Relay 地址"},
                                  {"pairing", "手机连接二维码"},
                                  {"processes", "进程"},
                                  {"last-error", "最近错误"},
                                  {"updater", "Host 更新"},
                              }));
    EXPECT_EQ(snapshot.summary, "Remote Relay setup looks ready.");
    EXPECT_TRUE(snapshot.recommended_actions.empty());
    EXPECT_EQ(snapshot.checks[0].detail, "运行时 Bridge 和 Relay 与打包组件一致。");
    EXPECT_EQ(snapshot.checks[1].detail, "已检测到 v20.11.1");
    EXPECT_EQ(snapshot.checks[2].detail, "Relay 服务：found。Bridge 程序：found。");
    EXPECT_EQ(snapshot.checks[3].detail, "wss://relay.example/r - Secure remote Relay URL is accepted.");
    EXPECT_EQ(snapshot.checks[6].detail, "本次 Host 会话没有记录错误。");
    EXPECT_EQ(snapshot.checks[7].detail, "当前没有可用的 Host 更新。");
    EXPECT_EQ(snapshot.generated_at, "2025-12-15T04:05:06.789+00:00");
}

TEST(Snapshot, JsonKeepsEveryRecordsKeyOrder) {
    auto in = ready_mac();
    // An offered update gives one check an action, so the JSON can be tested both with an action
    // and, on the first check, without one.
    in.update = {Outcome::offered, "0.4.0"};
    const Json json = to_json(build_snapshot(in));
    EXPECT_EQ(keys(json), (std::vector<std::string>{"generated_at", "summary", "checks", "presets",
                                                    "recommended_actions", "runtime", "debug"}));
    // Comparing the serialized text pins key order, the null value inside the action and the
    // Chinese text staying unescaped, none of which a comparison by key would show.
    EXPECT_EQ(to_json_text(json["checks"][7]),
              R"({"id":"updater","title":"Host 更新","status":"warn","detail":"有可用版本：0.4.0。",)"
              R"("action":{"kind":"checkUpdate","label":"Review update","value":null}})");
    // A missing action is written as null and not left out, so the key is present on every check.
    EXPECT_EQ(to_json_text(json["checks"][0]["action"]), "null");
    // A preset writes its detail before its status.
    EXPECT_EQ(to_json_text(json["presets"]),
              R"([{"id":"custom-relay","title":"自定义 Relay","detail":"请使用你管理的 Relay 地址，公网连接建议使用 wss://。",)"
              R"("status":"pass","action":{"kind":"openSettings","label":"Edit custom relay","value":null}}])");
    // The list repeats the updater's action but not the preset's openSettings, so presets do not
    // feed the recommendations.
    EXPECT_EQ(to_json_text(json["recommended_actions"]),
              R"([{"kind":"checkUpdate","label":"Review update","value":null}])");
    EXPECT_EQ(keys(json["runtime"]).front(), "bundled_manifest");
    EXPECT_EQ(keys(json["debug"]).front(), "cwd");
}

TEST(Snapshot, ConstructorsCopyTheirArgumentsAndNothingElse) {
    EXPECT_EQ(diagnostic_action("openSettings", "Edit"), (DiagnosticAction{"openSettings", "Edit", std::nullopt}));
    EXPECT_EQ(diagnostic_action("k", "l", "v").value, "v");
    // The status "s" is none of the words the report uses, and it still passes through: the
    // constructor does not validate.
    EXPECT_EQ(diagnostic_check("i", "t", "s", "d"), (DiagnosticCheck{"i", "t", "s", "d", std::nullopt}));
}

// One combination of runtime flags with the status it must give. refresh_action tells whether the
// check offers the refresh, which is not the same as available: the deferred case has a refresh
// available but offers none.
struct RuntimeCase {
    std::string name;
    bool bundled, current, available, deferred;
    std::string status;
    bool refresh_action;
};

TEST(Snapshot, RuntimeCheckFollowsTheRuntimeStatus) {
    for (const auto& c : std::vector<RuntimeCase>{
             {"current", true, true, false, false, "pass", false},
             {"development mode", false, false, false, false, "pass", false},
             {"refresh due", true, false, true, false, "fail", true},
             {"refresh deferred while the bridge runs", true, false, true, true, "warn", false},
         }) {
        auto in = ready_mac();
        // Clears what ready_mac filled in, so that a case without a bundled manifest really has
        // none. That is development mode, which passes even though runtime_current is false.
        in.runtime = {};
        if (c.bundled) in.runtime.bundled_manifest = manifest("2");
        // The bundle is "2", so "1" makes a runtime copy that differs from it in both hashes.
        in.runtime.runtime_manifest = manifest(c.current ? "2" : "1");
        in.runtime.runtime_current = c.current;
        in.runtime.refresh_available = c.available;
        in.runtime.refresh_deferred = c.deferred;
        in.runtime.message = "message of " + c.name;
        const auto snapshot = build_snapshot(in);
        const auto& runtime = check(snapshot, "runtime-current");
        EXPECT_EQ(runtime.status, c.status) << c.name;
        EXPECT_EQ(runtime.detail, "message of " + c.name);
        const std::optional<DiagnosticAction> refresh =
            c.refresh_action ? std::optional(DiagnosticAction{"refreshRuntime", "Refresh runtime", std::nullopt})
                             : std::nullopt;
        EXPECT_EQ(runtime.action, refresh) << c.name;
        // The refresh is the only action expected here, because all the other inputs are still
        // those of a ready machine. Without it the list must be empty, not hold an empty entry.
        EXPECT_EQ(snapshot.recommended_actions,
                  refresh ? std::vector<DiagnosticAction>{*refresh} : std::vector<DiagnosticAction>{})
            << c.name;
        EXPECT_EQ(snapshot.runtime.message, "message of " + c.name);
    }
}

struct NodeCase {
    std::string version;
    std::string status;
    std::string detail;
};

// Only the first character decides: a bare "v" passes, while "V20.1.0" and " v20.1.0" fail because
// neither case nor leading space is forgiven. The failing detail is the same whatever the text
// was.
TEST(Snapshot, NodeNeedsAVersionThatBeginsWithALowerCaseV) {
    for (const auto& c : std::vector<NodeCase>{
             {"v18.0.0", "pass", "已检测到 v18.0.0"},
             {"v", "pass", "已检测到 v"},
             {"unknown", "fail", "未在 PATH 中检测到 Node.js。"},
             {"", "fail", "未在 PATH 中检测到 Node.js。"},
             {"V20.1.0", "fail", "未在 PATH 中检测到 Node.js。"},
             {" v20.1.0", "fail", "未在 PATH 中检测到 Node.js。"},
         }) {
        auto in = ready_mac();
        in.debug.node_version = c.version;
        // Stored as a copy, since the snapshot that check refers into is a temporary gone at the
        // end of this statement.
        const auto node = check(build_snapshot(in), "node");
        EXPECT_EQ(node.status, c.status) << c.version;
        EXPECT_EQ(node.detail, c.detail) << c.version;
    }
}

TEST(Snapshot, RuntimePathsNeedBothEntryFiles) {
    // Goes through all four combinations. One missing file is enough to fail, and the detail still
    // reports each file separately.
    for (const bool relay : {false, true}) {
        for (const bool bridge : {false, true}) {
            auto in = ready_mac();
            in.debug.relay_server_exists = relay;
            in.debug.bridge_bin_exists = bridge;
            const auto paths = check(build_snapshot(in), "runtime-paths");
            EXPECT_EQ(paths.status, relay && bridge ? "pass" : "fail");
            EXPECT_EQ(paths.detail, std::string("Relay 服务：") + (relay ? "found" : "missing") + "。Bridge 程序：" +
                                        (bridge ? "found" : "missing") + "。");
        }
    }
}

TEST(Snapshot, RuntimePathsNameACustomBridgeFolder) {
    auto in = ready_mac();
    in.debug.bridge_dir = "/home/me/bridge";
    // With this flag set the detail names the folder, so the user can see which bridge is missing
    // its entry file.
    in.debug.bridge_dir_custom = true;
    in.debug.bridge_bin_exists = false;
    const auto paths = check(build_snapshot(in), "runtime-paths");
    EXPECT_EQ(paths.status, "fail");
    EXPECT_EQ(paths.detail, "Relay 服务：found。Bridge 程序（自定义文件夹 /home/me/bridge）：missing。");
}

// One pair of addresses with the results of two separate judgements: the check's status and
// detail, and the preset's status.
struct UrlCase {
    std::string configured;
    std::string current;
    std::string check_status;
    std::string check_detail;
    std::string preset_status;
};

TEST(Snapshot, RelayUrlCheckUsesTheConfiguredUrlElseTheCurrentOneAndThePresetOnlyTheConfigured) {
    const std::string invalid = "Relay URL is invalid or contains unsupported credentials.";
    for (const auto& c : std::vector<UrlCase>{
             {"", "", "fail", " - " + invalid, "warn"},
             {"", "wss://current.example", "pass", "wss://current.example - Secure remote Relay URL is accepted.",
              "warn"},
             {"ws://10.0.0.2:7000", "wss://current.example", "warn",
              "ws://10.0.0.2:7000 - Use a secure wss:// Relay URL for remote connections.", "warn"},
             {"WSS://relay.example", "", "pass", "WSS://relay.example - Secure remote Relay URL is accepted.", "warn"},
             {" wss://relay.example", "", "pass", " wss://relay.example - Secure remote Relay URL is accepted.",
              "warn"},
             {"wss://user:pw@relay.example", "", "fail", "wss://user:pw@relay.example - " + invalid, "pass"},
         }) {
        auto in = ready_mac();
        in.configured_relay_url = c.configured;
        in.current_relay_url = c.current;
        const auto snapshot = build_snapshot(in);
        const auto& url = check(snapshot, "relay-url");
        EXPECT_EQ(url.status, c.check_status) << c.configured;
        EXPECT_EQ(url.detail, c.check_detail);
        // Stops the test here if the preset is missing, before the next line would index an empty
        // vector.
        ASSERT_EQ(snapshot.presets.size(), 1u);
        EXPECT_EQ(snapshot.presets[0].status, c.preset_status) << c.configured;
    }
}

struct BridgeCase {
    std::string name;
    bridge::AppStatus status;
    std::string pairing_status;
    std::string pairing_detail;
    std::string processes_status;
    std::string processes_detail;
};

// Payload and code are separate flags because the report treats them separately. A false flag
// leaves its optional unset, which is not the same as an empty string.
bridge::AppStatus bridge_status(std::string relay, std::string bridge, bool payload, bool code, bool phone) {
    bridge::AppStatus s;
    s.relay = std::move(relay);
    s.bridge = std::move(bridge);
    if (payload) s.pairing_payload = "{}";
    if (code) s.pairing_code = "4242";
    s.phone_connected = phone;
    return s;
}

// Pairing and processes report the status the dashboard shows, read from
// the bridge's files.
TEST(Snapshot, PairingAndProcessesReportTheBridgesStatus) {
    const std::string no_pairing = "尚未获取二维码数据，请启动 Relay 和 Bridge 生成连接信息。";
    // Pairing passes with a payload or a connected phone, and when both are there the payload's
    // text is shown. Processes pass as soon as the bridge is "running", even while the relay is
    // still "external". The last case shows that a payload alone does not make the connection code
    // ready.
    for (const auto& c : std::vector<BridgeCase>{
             {"stopped", bridge_status("external", "stopped", false, false, false), "warn", no_pairing, "warn",
              "Remote Relay: external. Bridge: stopped. Connection code: not ready. Phone: 未连接."},
             {"running, nothing yet", bridge_status("external", "running", false, false, false), "warn", no_pairing,
              "pass", "Remote Relay: external. Bridge: running. Connection code: not ready. Phone: 未连接."},
             {"waiting with a code", bridge_status("connected", "running", true, true, false), "pass",
              "二维码数据已就绪。", "pass",
              "Remote Relay: connected. Bridge: running. Connection code: ready. Phone: 未连接."},
             {"phone connected, payload expired", bridge_status("connected", "running", false, false, true), "pass",
              "手机已连接。", "pass",
              "Remote Relay: connected. Bridge: running. Connection code: not ready. Phone: 已连接."},
             {"payload without a code", bridge_status("connected", "running", true, false, true), "pass",
              "二维码数据已就绪。", "pass",
              "Remote Relay: connected. Bridge: running. Connection code: not ready. Phone: 已连接."},
         }) {
        auto in = ready_mac();
        in.bridge_status = c.status;
        const auto snapshot = build_snapshot(in);
        const auto& pairing = check(snapshot, "pairing");
        EXPECT_EQ(pairing.status, c.pairing_status) << c.name;
        EXPECT_EQ(pairing.detail, c.pairing_detail) << c.name;
        const auto& processes = check(snapshot, "processes");
        EXPECT_EQ(processes.status, c.processes_status) << c.name;
        EXPECT_EQ(processes.detail, c.processes_detail) << c.name;
    }
}

// A local type with just these three members, which newest_error accepts as it is. It therefore
// needs nothing else from a log line.
struct Line {
    std::string source;
    std::string level;
    std::string message;
};

TEST(Snapshot, LastErrorIsTheNewestLineWithLevelExactlyError) {
    const std::vector<Line> lines{
        {"app", "error", "Runtime refresh failed: disk full"},
        {"bridge", "error", "relay refused"},
        {"app", "Error", "not an error by level"},
        {"app", "warning", "later warning"},
    };
    // The vector runs from oldest to newest. Of the two lines at level "error" the second wins,
    // and the later "Error" and "warning" lines are passed over.
    EXPECT_EQ(newest_error(lines), "[bridge] relay refused");
    EXPECT_EQ(newest_error(std::vector<Line>{{"app", "Error", "x"}, {"app", "info", "y"}}), std::nullopt);

    auto in = ready_mac();
    in.newest_error = newest_error(lines);
    const auto last = check(build_snapshot(in), "last-error");
    // A recorded error only warns, so on its own it cannot turn the summary into the one for
    // failed checks.
    EXPECT_EQ(last.status, "warn");
    EXPECT_EQ(last.detail, "[bridge] relay refused");
}

// A probe and the check it must give. The probe's text depends on its outcome: a reason when
// unavailable or failed, the version when offered, and unused when up to date.
struct UpdaterCase {
    UpdateProbe probe;
    std::string title;
    std::string status;
    std::string detail;
    std::optional<DiagnosticAction> action;
};

TEST(Snapshot, UpdaterCheckForEachOutcome) {
    // Only an offered update and a failed check carry an action. Both use the kind checkUpdate and
    // differ in the label; an unavailable updater warns without offering anything to do.
    for (const auto& c : std::vector<UpdaterCase>{
             {{Outcome::unavailable, "Updater does not have any endpoints set."}, "Host 更新", "warn",
              "更新器不可用：Updater does not have any endpoints set.", std::nullopt},
             {{Outcome::up_to_date, ""}, "Host 更新", "pass", "当前没有可用的 Host 更新。", std::nullopt},
             {{Outcome::offered, "0.4.0"}, "Host 更新", "warn", "有可用版本：0.4.0。",
              DiagnosticAction{"checkUpdate", "Review update", std::nullopt}},
             {{Outcome::check_failed, "feed unreachable"}, "Host updates", "warn",
              "Update check failed: feed unreachable",
              DiagnosticAction{"checkUpdate", "Retry update check", std::nullopt}},
         }) {
        auto in = ready_mac();
        in.update = c.probe;
        const auto snapshot = build_snapshot(in);
        // Taken by position and not by id, so this also checks that the updater comes last.
        const auto& updater = snapshot.checks.back();
        EXPECT_EQ(updater.id, "updater");
        EXPECT_EQ(updater.title, c.title) << c.detail;
        EXPECT_EQ(updater.status, c.status) << c.detail;
        EXPECT_EQ(updater.detail, c.detail);
        EXPECT_EQ(updater.action, c.action) << c.detail;
    }
}

TEST(Snapshot, RecommendedActionsListTheRefreshBeforeTheUpdate) {
    auto in = ready_mac();
    // Both manifests are still equal here, yet the refresh is recommended: the flags decide, not a
    // comparison of hashes.
    in.runtime.runtime_current = false;
    in.runtime.refresh_available = true;
    in.update = {Outcome::check_failed, "timeout"};
    const auto snapshot = build_snapshot(in);
    EXPECT_EQ(snapshot.recommended_actions,
              (std::vector<DiagnosticAction>{{"refreshRuntime", "Refresh runtime", std::nullopt},
                                             {"checkUpdate", "Retry update check", std::nullopt}}));
}

// The number of failed and warning checks to produce, and the summary that must follow from them.
struct SummaryCase {
    int fails;
    int warns;
    std::string summary;
};

// Fails come from Node.js and the two entry files, warnings from the
// pairing, the last error, the updater and a ws:// URL.
TEST(Snapshot, SummaryCountsFailsFirstThenWarnings) {
    // One failure hides all warnings: with 1 fail and 4 warnings the text speaks of a single
    // problem. Without failures, 1 and 3 cover the singular and plural wording.
    for (const auto& c : std::vector<SummaryCase>{
             {0, 0, "Remote Relay setup looks ready."},
             {0, 1, "1 warning found. Connection may still work."},
             {0, 3, "3 warnings found. Connection may still work."},
             {1, 4, "连接前还有 1 项问题需要处理。"},
             {2, 0, "连接前还有 2 项问题需要处理。"},
         }) {
        auto in = ready_mac();
        // The steps add up: each condition also holds for higher counts, so 4 warnings apply all
        // four changes below.
        if (c.fails >= 1) in.debug.node_version = "unknown";
        if (c.fails >= 2) in.debug.bridge_bin_exists = false;
        if (c.warns >= 1) in.update = {Outcome::unavailable, "none"};
        if (c.warns >= 2) in.newest_error = "[app] x";
        // This warns only because ready_mac has no phone connected; a connected phone would make
        // pairing pass without a payload.
        if (c.warns >= 3) in.bridge_status.pairing_payload.reset();
        if (c.warns >= 4) in.configured_relay_url = "ws://relay.example";
        const auto snapshot = build_snapshot(in);
        const auto count = [&](const std::string& word) {
            return std::count_if(snapshot.checks.begin(), snapshot.checks.end(),
                                 [&](const auto& check) { return check.status == word; });
        };
        // Confirms that the inputs gave the intended counts first, so a wrong summary below cannot
        // be blamed on the setup.
        ASSERT_EQ(count("fail"), c.fails);
        ASSERT_EQ(count("warn"), c.warns);
        EXPECT_EQ(snapshot.summary, c.summary);
    }
}

// The preset is not a check: its warning is not counted.
TEST(Snapshot, ThePresetDoesNotCountTowardsTheSummary) {
    auto in = ready_mac();
    // The relay-url check falls back to the secure current address and passes, while the preset
    // sees only the empty configured one and warns.
    in.configured_relay_url = "";
    in.current_relay_url = "wss://current.example";
    const auto snapshot = build_snapshot(in);
    EXPECT_EQ(snapshot.presets[0].status, "warn");
    EXPECT_EQ(snapshot.summary, "Remote Relay setup looks ready.");
}

TEST(Snapshot, GeneratedAtIsUtcWithAnExplicitOffset) {
    // The cases cover the epoch itself, an ordinary time and a leap day in a century year. The
    // last also shows padding: 5 ms is written as .005.
    for (const auto& [ms, text] : std::vector<std::pair<int64_t, std::string>>{
             {0, "1970-01-01T00:00:00.000+00:00"},
             {1765771506789, "2025-12-15T04:05:06.789+00:00"},
             {951782400005, "2000-02-29T00:00:00.005+00:00"},
         })
        EXPECT_EQ(rfc3339_utc_with_offset(ms), text);
}

}  // namespace
}  // namespace tw::diagnostics
