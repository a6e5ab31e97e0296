/*
 * Checks the diagnostics snapshot, both as the get_diagnostics command answers it and as
 * diagnostics_snapshot builds it with an update probe chosen by the test. A test arranges files,
 * scripts and configuration, starts the host, and takes the snapshot inside the run, where the app
 * exists. Small scripts stand in for launchctl and node, and the clock is fixed, so the verdicts
 * follow from what the test put on disk. Checks are looked up by id or by their position in the
 * list, which the first test pins down.
 */
#include "shell/diagnostics_commands.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>

#include "../runtime/fixtures.h"
#include "../support/fixed_clock.h"
#include "harness.h"
#include "shell/app_state.h"
#include "shell/event_log.h"
#include "updates/updater.h"

namespace tw::shell {
namespace {

namespace fs = std::filesystem;
using diagnostics::DiagnosticAction;
using diagnostics::DiagnosticCheck;
using diagnostics::DiagnosticsSnapshot;
using diagnostics::UpdateProbe;
using test::call;
using test::ShellHarness;
using test::write_script;
using test::write_text;

// Pairing expiry times are set relative to this: 60'000 more is a code with a minute left, 1 less
// is a code that has just expired.
constexpr int64_t now_ms = 1765771506789;  // 2025-12-15T04:05:06.789Z

// The host on the headless shell in the harness's folder, with a clock that
// stands still. launchctl on PATH reports the bridge's service while the
// file `running` exists; node on PATH prints a version. Both record their
// runs in `calls`. The bridge's state files live in `state`.
class Diagnostics : public ::testing::Test {
protected:
    // Everything is set on the harness's platform before the run, because run hands that platform
    // to start-up. A test that needs another configuration changes the files afterwards, but
    // before it calls run.
    void SetUp() override {
        const fs::path d = h.dir.path();
        h.platform.clock = std::make_shared<test::FixedClock>(now_ms);
        h.platform.env.set("TIDEWHARF_DEVICE_STATE_DIR", (d / "state").string());
        // The quotes keep the path one word for the shell, even if the temporary folder's name
        // contains a blank.
        const std::string calls = "'" + (d / "calls").string() + "'";
        // Prints one tab-separated line of process id, last status and label, as launchctl list
        // does. It exits with 0 either way, so a stopped service looks like an empty list and not
        // like a failed command. The scripts use only shell builtins and need no other program on
        // PATH.
        write_script(d / "bin" / "launchctl", "#!/bin/sh\necho launchctl >> " + calls + "\n[ -e '" +
                                                  (d / "running").string() +
                                                  "' ] && printf '5\\t0\\tio.tidewharf.bridge\\n'\nexit 0\n");
        write_script(d / "bin" / "node", "#!/bin/sh\necho node >> " + calls + "\necho v20.11.1\n");
        write_text(h.config_file(), R"({"remote_relay_url": "wss://relay.example/r", "setup_completed": true})");
    }

    // The same host installed: a packaged copy beside the executable and an
    // older runtime copy under the configuration directory.
    void install_with_old_runtime_copy() {
        // Puts the executable next to the `bundled` folder, so that start-up finds the packaged
        // copy there. The manifests differ in both names, relay-1 and bridge-1 against relay-2 and
        // bridge-2, which makes the runtime copy outdated.
        h.platform.executable = h.dir / "app" / "bin" / "tidewharf-host";
        test::write_markers(bundled);
        write_text(bundled / "tidewharf-bundle.json", test::manifest_text("relay-2", "bridge-2"));
        test::write_markers(runtime);
        write_text(runtime / "tidewharf-bundle.json", test::manifest_text("relay-1", "bridge-1"));
    }

    // Captures the probe by value, so the returned function stays valid after this call ends. It
    // ignores the app and asks no real updater.
    static UpdateCheck answering(UpdateProbe probe) {
        return [probe](App&) { return probe; };
    }
    // Takes the snapshot without the registered updater. The default probe reports no update, for
    // tests that are about other checks.
    static Result<DiagnosticsSnapshot> snapshot(App& app, UpdateProbe probe = {UpdateProbe::Outcome::up_to_date, ""}) {
        return diagnostics_snapshot(app, answering(std::move(probe)));
    }
    // Returns a reference into the snapshot, which must outlive its use. An unknown id throws, so
    // a renamed check fails the test with a clear message instead of reading past the end.
    static const DiagnosticCheck& check(const DiagnosticsSnapshot& snapshot, const std::string& id) {
        const auto it = std::find_if(snapshot.checks.begin(), snapshot.checks.end(),
                                     [&](const DiagnosticCheck& c) { return c.id == id; });
        if (it == snapshot.checks.end()) throw std::runtime_error("no check " + id);
        return *it;
    }

    // Must stay above the two paths: members are initialised in the order they are declared, and
    // both paths are built from h.dir.
    ShellHarness h;
    fs::path bundled = h.dir / "app" / "bin" / "bundled";
    // The same folder that holds config.json.
    fs::path runtime = h.dir / "home" / ".config" / "tidewharf-host" / "runtime";
};

TEST_F(Diagnostics, TheCommandAnswersTheWholeSnapshotInOrder) {
    test::write_markers(h.dir.path());  // a development checkout in the current directory
    h.run([&](desktop::HeadlessApp& app) {
        auto answer = call(app, "get_diagnostics");
        ASSERT_TRUE(answer.ok()) << answer.error();
        const Json& json = *answer;
        std::vector<std::string> keys;
        for (const auto& [key, value] : json.items()) keys.push_back(key);
        // Compares the order of the keys too, not only which ones are present.
        EXPECT_EQ(keys, (std::vector<std::string>{"generated_at", "summary", "checks", "presets",
                                                  "recommended_actions", "runtime", "debug"}));
        EXPECT_EQ(json["generated_at"], "2025-12-15T04:05:06.789+00:00");
        std::vector<std::string> ids;
        for (const auto& c : json["checks"]) ids.push_back(c["id"]);
        EXPECT_EQ(ids, (std::vector<std::string>{"runtime-current", "node", "runtime-paths", "relay-url", "pairing",
                                                 "processes", "last-error", "updater"}));
        EXPECT_EQ(json["presets"].size(), 1u);
        EXPECT_EQ(json["presets"][0]["status"], "pass");
        EXPECT_EQ(json["runtime"]["bundled_path"], "(development mode)");
        EXPECT_EQ(json["debug"]["repo_root"], h.dir.path().string());
        EXPECT_EQ(json["debug"]["node_version"], "v20.11.1");
        // Everything up to the updater is the same as the routine's own
        // snapshot of the same host.
        auto same = snapshot(app);
        ASSERT_TRUE(same.ok()) << same.error();
        // Stops before the last check, because this snapshot uses the fixed probe while the
        // command asked the registered updater. With eight checks, i runs from 0 to 6. Writing i +
        // 1 also avoids wrapping below zero if the list were empty.
        for (size_t i = 0; i + 1 < same->checks.size(); ++i)
            EXPECT_EQ(json["checks"][i], diagnostics::to_json(same->checks[i])) << i;
    });
}

// Run from a folder that is no checkout: the components are looked for two
// levels up, where there are none.
TEST_F(Diagnostics, AFirstRunOutsideACheckoutWithoutNodeOrRelayUrl) {
    // Both files come from SetUp and are removed before start-up, so the host begins with no
    // configuration and no node on PATH.
    fs::remove(h.config_file());
    fs::remove(h.dir / "bin" / "node");
    h.run([&](desktop::HeadlessApp& app) {
        auto s = snapshot(app, {UpdateProbe::Outcome::unavailable, "Updater does not have any endpoints set."});
        ASSERT_TRUE(s.ok()) << s.error();
        std::vector<std::pair<std::string, std::string>> verdicts;
        for (const auto& c : s->checks) verdicts.emplace_back(c.status, c.detail);
        // One pair per check, in the order of the snapshot. The relay detail begins with \" - \"
        // because the URL goes in front of the dash and is empty here.
        EXPECT_EQ(verdicts,
                  (std::vector<std::pair<std::string, std::string>>{
                      {"pass", "未找到打包组件清单，开发模式下这是正常现象。"},
                      {"fail", "未在 PATH 中检测到 Node.js。"},
                      {"fail", "Relay 服务：missing。Bridge 程序：missing。"},
                      {"fail", " - Relay URL is invalid or contains unsupported credentials."},
                      {"warn", "尚未获取二维码数据，请启动 Relay 和 Bridge 生成连接信息。"},
                      {"warn", "Remote Relay: external. Bridge: stopped. Connection code: not ready. Phone: 未连接."},
                      {"pass", "本次 Host 会话没有记录错误。"},
                      {"warn", "更新器不可用：Updater does not have any endpoints set."},
                  }));
        // Counts the failures only: node, the runtime paths and the relay URL make 3. The four
        // warnings do not add to it.
        EXPECT_EQ(s->summary, "连接前还有 3 项问题需要处理。");
        EXPECT_EQ(s->presets.at(0).status, "warn");
        // Failed checks alone recommend nothing; none of them carries an action that applies here.
        EXPECT_TRUE(s->recommended_actions.empty());
        EXPECT_EQ(s->debug.node_version, "unknown");
        // Two parent_path calls give the folder two levels above the current directory.
        EXPECT_EQ(s->debug.repo_root, h.dir.path().parent_path().parent_path().string());
    });
}

struct RuntimeCase {
    bool bridge_running;
    std::string status;
    std::string detail;
    // Compared as a whole list, so the order counts: the refresh comes before the update review.
    std::vector<DiagnosticAction> recommended;
};

// The runtime check asks with whether the bridge runs now: while it runs, a
// refresh would only be deferred, so the check warns and offers no refresh.
TEST_F(Diagnostics, TheRuntimeCheckKnowsWhetherTheBridgeRuns) {
    install_with_old_runtime_copy();
    const DiagnosticAction refresh{"refreshRuntime", "Refresh runtime", std::nullopt};
    const DiagnosticAction review{"checkUpdate", "Review update", std::nullopt};
    // The order of the cases matters, as both use the same folders. The first leaves the old
    // runtime copy in place; the second replaces it, and a case after that would find nothing to
    // refresh.
    for (const auto& c : std::vector<RuntimeCase>{
             {true, "warn", "Restart Host to apply the packaged bridge and relay update.", {review}},
             {false, "fail", "可以从打包组件刷新运行时 Bridge 和 Relay。", {refresh, review}},
         }) {
        // Running at start-up, so start-up leaves the old copy alone.
        write_text(h.dir / "running", "");
        h.run([&](desktop::HeadlessApp& app) {
            // Stopped only after start-up, so the outdated copy is still there when the snapshot
            // is taken.
            if (!c.bridge_running) fs::remove(h.dir / "running");
            auto s = snapshot(app, {UpdateProbe::Outcome::offered, "0.4.0"});
            ASSERT_TRUE(s.ok()) << s.error();
            const auto& runtime_check = s->checks.at(0);
            EXPECT_EQ(runtime_check.status, c.status);
            EXPECT_EQ(runtime_check.detail, c.detail);
            EXPECT_EQ(s->runtime.refresh_deferred, c.bridge_running);
            EXPECT_EQ(s->recommended_actions, c.recommended);
            EXPECT_EQ(runtime_check.action.has_value(), !c.bridge_running);

            // The page's button: refresh, then reload the snapshot.
            ASSERT_TRUE(call(app, "refresh_bundled_runtime").ok());
            auto after = snapshot(app);
            // The refresh command succeeds in both cases. While the bridge runs the old copy
            // stays, so the check still warns; once it is stopped the copy is replaced and the
            // check passes.
            EXPECT_EQ(after->checks.at(0).status, c.bridge_running ? "warn" : "pass");
            EXPECT_EQ(after->runtime.runtime_current, !c.bridge_running);
        });
    }
}

struct LiveCase {
    std::string name;
    bool running;
    // The raw text of bridge-status.json, which the host reads only as far as the service is
    // running.
    std::string bridge_status_file;
    int64_t pairing_expires_at;
    // The expected status and detail joined by one blank, as the comparison below builds them.
    std::string pairing;
    std::string processes;
};

// Pairing and processes read the same status as the dashboard, from the
// bridge's files while its service runs.
TEST_F(Diagnostics, PairingAndProcessesReadTheLiveStatus) {
    const std::string connected = R"({"connectionStatus": "connected", "phone_connected": true})";
    // The second case passes on the joined phone alone, although its code expired a millisecond
    // ago. The third has a connected phone and a code with a minute left in its files, yet reports
    // neither, because the service is stopped.
    for (const auto& c : std::vector<LiveCase>{
             {"code shown", true, R"({"connectionStatus": "connected"})", now_ms + 60'000, "pass 二维码数据已就绪。",
              "pass Remote Relay: connected. Bridge: running. Connection code: ready. Phone: 未连接."},
             {"phone joined, code expired", true, connected, now_ms - 1, "pass 手机已连接。",
              "pass Remote Relay: connected. Bridge: running. Connection code: not ready. Phone: 已连接."},
             {"service stopped, stale files", false, connected, now_ms + 60'000,
              "warn 尚未获取二维码数据，请启动 Relay 和 Bridge 生成连接信息。",
              "warn Remote Relay: external. Bridge: stopped. Connection code: not ready. Phone: 未连接."},
         }) {
        // Clears what the previous case left. Removing a file that does not exist is no error, so
        // the first case passes through here as well.
        fs::remove(h.dir / "running");
        if (c.running) write_text(h.dir / "running", "");
        write_text(h.dir / "state" / "bridge-status.json", c.bridge_status_file);
        // The expiry is written in milliseconds, the unit of the fixed clock.
        write_text(h.dir / "state" / "pairing-session.json",
                   R"({"pairingCode": "4242", "pairingPayload": {"expiresAt": )" +
                       std::to_string(c.pairing_expires_at) + "}}");
        h.run([&](desktop::HeadlessApp& app) {
            auto s = snapshot(app);
            ASSERT_TRUE(s.ok()) << s.error();
            const auto& pairing = check(*s, "pairing");
            const auto& processes = check(*s, "processes");
            EXPECT_EQ(pairing.status + " " + pairing.detail, c.pairing) << c.name;
            EXPECT_EQ(processes.status + " " + processes.detail, c.processes) << c.name;
        });
    }
}

// Of two errors the later one is reported, and the info line after it does not hide it. Levels are
// matched exactly, so \"Error\" with a capital is passed over. Clearing the log brings the check
// back to a pass.
TEST_F(Diagnostics, LastErrorIsTheNewestErrorOfThisSession) {
    h.run([&](desktop::HeadlessApp& app) {
        EXPECT_EQ(check(*snapshot(app), "last-error").status, "pass");
        add_log(app, "app", "error", "Runtime refresh failed: disk full");
        add_log(app, "app", "error", "npm install failed: no registry");
        add_log(app, "app", "Error", "not counted");
        add_log(app, "app", "info", "later");
        // Copied, not bound by reference: the snapshot is a temporary that is gone at the end of
        // this statement.
        const auto last = check(*snapshot(app), "last-error");
        EXPECT_EQ(last.status, "warn");
        EXPECT_EQ(last.detail, "[app] npm install failed: no registry");
        ASSERT_TRUE(call(app, "clear_logs").ok());
        EXPECT_EQ(check(*snapshot(app), "last-error").status, "pass");
    });
}

// Without a configured URL the check falls back to what the last start
// handed the bridge; the preset looks at the configuration only.
TEST_F(Diagnostics, RelayUrlFallsBackToTheCurrentOne) {
    write_text(h.config_file(), R"({"remote_relay_url": "", "setup_completed": true})");
    h.run([&](desktop::HeadlessApp& app) {
        {
            // The inner block releases this lock before the snapshot is taken, because the
            // snapshot locks the same field.
            auto current = app.state<AppState>().current_relay_url.lock();
            ASSERT_TRUE(current.ok());
            **current = "wss://current.example";
        }
        auto s = snapshot(app);
        EXPECT_EQ(check(*s, "relay-url").detail, "wss://current.example - Secure remote Relay URL is accepted.");
        EXPECT_EQ(check(*s, "relay-url").status, "pass");
        EXPECT_EQ(s->presets.at(0).status, "warn");
    });
}

// A minisign public key file that decodes (key id 0807060504030201); no
// package is ever checked against it here.
constexpr const char* decodable_pubkey =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgMDgwNzA2MDUwNDAzMDIwMQpSV1FCQWdNRUJRWUhDQkVSRVJF"
    "UkVSRVJFUkVSRVJFUkVSRVJFUkVSRVJFUkVSRVJFUkVSRVJFUgo=";

struct UpdaterCase {
    std::vector<std::string> endpoints;
    std::string title;
    // Only the beginning is compared, since the rest of a connection error depends on the system.
    std::string detail_start;
    // Empty means the check must carry a null action.
    std::optional<std::string> action_label;
};

// The command asks the updater registered with the shell, once, and logs
// nothing about it.
TEST_F(Diagnostics, TheUpdaterCheckAsksTheRegisteredUpdater) {
    for (const auto& c : std::vector<UpdaterCase>{
             {{}, "Host 更新", "更新器不可用：Updater does not have any endpoints set.", std::nullopt},
             // Nothing listens on port 1 of the loopback address.
             {{"https://127.0.0.1:1/feed.json"}, "Host updates", "Update check failed: ", "Retry update check"},
         }) {
        h.clear_record();
        h.run([&](desktop::HeadlessApp& app) {
            // auto makes a copy, so the changes go into a new setup, which is then registered in
            // place of the one from start-up.
            auto setup = app.state<updates::UpdaterSetup>();
            setup.settings.endpoints = c.endpoints;
            setup.settings.pubkey = decodable_pubkey;
            app.states().manage(std::make_shared<updates::UpdaterSetup>(setup));
            auto answer = call(app, "get_diagnostics");
            ASSERT_TRUE(answer.ok()) << answer.error();
            // Index 7 is the updater, the last of the eight checks.
            const Json& updater = (*answer)["checks"][7];
            EXPECT_EQ(updater["title"], c.title);
            EXPECT_EQ(updater["status"], "warn");
            EXPECT_TRUE(updater["detail"].get<std::string>().starts_with(c.detail_start)) << updater["detail"];
            EXPECT_EQ(updater["action"].is_null(), !c.action_label);
            if (c.action_label) {
                EXPECT_EQ(updater["action"]["kind"], "checkUpdate");
                EXPECT_EQ(updater["action"]["label"], *c.action_label);
                // The updater's retry goes to the end of the recommended actions.
                EXPECT_EQ((*answer)["recommended_actions"].back(), updater["action"]);
            }
        });
        EXPECT_TRUE(h.events("log-entry").empty());
        EXPECT_TRUE(h.events("update-available").empty());
    }
}

// Throws while `held` is alive. Unwinding destroys it during the exception, which is what marks
// the lock as poisoned, and the catch lets the test carry on.
template <class T>
void poison(Guarded<T>& field) {
    try {
        auto held = field.lock();
        throw std::runtime_error("a task failed while holding the lock");
    } catch (const std::runtime_error&) {
    }
}

// A poisoned lock fails the whole command before anything is run or asked.
TEST_F(Diagnostics, APoisonedLockFailsTheCommandAndRunsNothing) {
    // Each field gets a run of its own with a new app, because a poisoned lock stays poisoned and
    // would hide which field caused the failure.
    for (const std::string field : {"config", "current_relay_url", "logs"}) {
        h.run([&](desktop::HeadlessApp& app) {
            auto& state = app.state<AppState>();
            if (field == "config") poison(state.config);
            if (field == "current_relay_url") poison(state.current_relay_url);
            if (field == "logs") poison(state.logs);
            // Drops whatever start-up recorded. If the file exists at the end, a script was run
            // after the lock was poisoned.
            fs::remove(h.dir / "calls");
            int update_checks = 0;
            auto s = diagnostics_snapshot(app, [&](App&) {
                ++update_checks;
                return UpdateProbe{};
            });
            ASSERT_FALSE(s.ok()) << field;
            EXPECT_EQ(s.error(), "poisoned lock: another task failed inside");
            EXPECT_EQ(call(app, "get_diagnostics").error(), "poisoned lock: another task failed inside");
            // Counts the direct call only, as the command asks the registered updater and not this
            // lambda. The missing `calls` file speaks for both.
            EXPECT_EQ(update_checks, 0);
            EXPECT_FALSE(fs::exists(h.dir / "calls")) << field << ": " << test::read_text(h.dir / "calls");
        });
    }
}

}  // namespace
}  // namespace tw::shell
