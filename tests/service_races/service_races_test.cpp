// Bridge starts, stops, runtime refreshes and diagnostics asked for all at
// once, through the headless host, against the development stand-ins: the
// real bridge run by Node.js, the stand-in launchctl on PATH and a relay on
// loopback. Built with ThreadSanitizer, these are the host's race tests.

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <mutex>
#include <regex>
#include <sstream>
#include <thread>

#include "../runtime/fixtures.h"
#include "../support/standin_relay.h"
#include "bridge/contract.h"
#include "../shell/harness.h"
#include "../shell/standins.h"
#include "os/files.h"
#include "os/process.h"
#include "runtime/refresh.h"
#include "shell/app_state.h"

namespace tw::shell {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using desktop::HeadlessApp;
using test::read_text;
using test::ShellHarness;
using test::write_script;
using test::write_text;

const fs::path bridge_source = test::standin::bridge_source;
const fs::path relay_source = test::standin::relay_source;

// The answers to calls made without waiting, one slot per call in the order
// they were made. A member of the fixture: answers arrive on worker
// threads, some after the loop's body has returned.
class Answers {
public:
    struct Call {
        std::string name;
        std::vector<Result<Json>> answers;
    };

    // Calls `name` as the driver does, under the UI lock; returns the call's
    // slot.
    size_t ask(HeadlessApp& app, const std::string& name) {
        size_t index;
        {
            std::lock_guard lock(m_mutex);
            m_calls.push_back({name, {}});
            index = m_calls.size() - 1;
        }
        auto ui = app.ui_lock();
        app.commands().invoke(name, Json::object(), [this, index](Result<Json> result) {
            std::lock_guard lock(m_mutex);
            m_calls[index].answers.push_back(std::move(result));
            m_changed.notify_all();
        });
        return index;
    }
    bool answered(size_t index) {
        std::lock_guard lock(m_mutex);
        return !m_calls[index].answers.empty();
    }
    // False when some call is still unanswered after half a minute.
    bool wait_all() {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, 30s, [this] {
            for (const auto& call : m_calls)
                if (call.answers.empty()) return false;
            return true;
        });
    }
    Result<Json> wait(HeadlessApp& app, const std::string& name) {
        const size_t index = ask(app, name);
        if (!wait_all()) return fail("no answer to " + name);
        return only_answer(index);
    }
    // The call's answer, or a failure naming how many it got instead of one.
    Result<Json> only_answer(size_t index) {
        std::lock_guard lock(m_mutex);
        const auto& call = m_calls[index];
        if (call.answers.size() != 1)
            return fail(call.name + " answered " + std::to_string(call.answers.size()) + " times");
        return call.answers.front();
    }
    std::deque<Call> calls() {
        std::lock_guard lock(m_mutex);
        return m_calls;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<Call> m_calls;
};

// The host installed in the harness's folder: the stand-in bridge and relay
// packaged beside the executable, so start-up makes the runtime copy the
// bridge runs from. The bridge's npm packages come from the ones
// scripts/setup installed in dev/: the npm on the fixed path links them in,
// so nothing reaches a registry. The bridge's service registry and state
// directory are the harness's own.
class ServiceRaces : public ::testing::Test {
protected:
    void SetUp() override {
        const auto found = test::standin::find_node();
        if (!found) GTEST_SKIP() << "Node.js is not installed; these tests run the stand-in bridge";
        node = *found;
        for (const fs::path& packages : {bridge_source / "node_modules" / "ws", relay_source / "node_modules" / "ws"})
            ASSERT_TRUE(fs::is_directory(packages)) << packages << " is missing: run scripts/setup";

        const fs::path d = h.dir.path();
        h.platform.executable = d / "app" / "bin" / "tidewharf-host";
        fs::create_directories(bundled / "tidewharf-bridge");
        fs::create_directories(bundled / "relay");
        for (const char* entry : {"bin", "lib", "package.json"})
            fs::copy(bridge_source / entry, bundled / "tidewharf-bridge" / entry, fs::copy_options::recursive);
        for (const char* entry : {"server.js", "package.json"})
            fs::copy(relay_source / entry, bundled / "relay" / entry);
        write_text(bundled / "tidewharf-bundle.json", test::manifest_text("relay-1", "bridge-1"));

        write_script(d / "npm" / "npm",
                     "#!/bin/sh\nexec ln -s '" + (bridge_source / "node_modules").string() + "' node_modules\n");
        h.platform.node_candidates = {node};
        h.platform.npm_candidates = {d / "npm" / "npm"};
        h.platform.env.set("HOME", (d / "home").string());
        h.platform.env.set("PATH", test::standin::bin.string() + ":/usr/bin:/bin");
        h.platform.env.set("TIDEWHARF_LAUNCHD_DIR", (d / "launchd").string());
        h.platform.env.set("TIDEWHARF_DEVICE_STATE_DIR", (d / "state").string());

        relay = std::make_unique<test::StandInRelay>(node, relay_source / "server.js");
        ASSERT_TRUE(relay->url().starts_with("ws://127.0.0.1:")) << "the stand-in relay did not start";
        write_text(h.config_file(), R"({"remote_relay_url": ")" + relay->url() + R"(", "setup_completed": true})");
    }

    // Whatever a test left running goes: the bridge's own stop, then any of
    // its daemons that outlived that.
    void TearDown() override {
        if (node.empty()) return;
        test::standin::stop_bridge(node, bundled / "tidewharf-bridge", h.platform.env);
        for (const int pid : daemon_pids())
            if (alive(pid)) ::kill(pid, SIGKILL);
    }

    std::optional<int> launchctl_pid() const { return test::standin::launchctl_pid(h.platform.env); }

    Json state_file(const std::string& name) {
        return Json::parse(read_text(h.dir / "state" / name), nullptr, false);
    }
    Json service_record() {
        return Json::parse(read_text(h.dir / "launchd" / (bridge::bridge_service_label + ".json")), nullptr, false);
    }

    // Every daemon the bridge started, as its log names them.
    std::vector<int> daemon_pids() {
        static const std::regex started(R"(started \(pid (\d+)\))");
        std::vector<int> pids;
        const std::string log = read_text(h.dir / "state" / "bridge.log");
        for (std::sregex_iterator it(log.begin(), log.end(), started), end; it != end; ++it)
            pids.push_back(std::stoi((*it)[1]));
        return pids;
    }

    // Running, not a zombie: an orphaned daemon that ended may stay one.
    static bool alive(int pid) {
        std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
        std::string stat;
        std::getline(in, stat);
        const auto name_end = stat.rfind(')');
        if (name_end == std::string::npos || name_end + 2 >= stat.size()) return false;
        return stat[name_end + 2] != 'Z' && stat[name_end + 2] != 'X';
    }

    // The one daemon running and registered: launchctl lists it, its
    // registry entry and its configuration name it with the relay's URL, and
    // every other daemon the bridge ever started has ended.
    void expect_only_daemon_running() {
        const auto listed = launchctl_pid();
        ASSERT_TRUE(listed.has_value()) << "launchctl does not list the bridge";
        EXPECT_TRUE(alive(*listed));
        EXPECT_EQ(service_record().value("pid", 0), *listed);
        const Json config = state_file("daemon-config.json");
        EXPECT_EQ(config.value("pid", 0), *listed);
        EXPECT_EQ(config.value("relayUrl", ""), relay->url());
        for (const int pid : daemon_pids())
            if (pid != *listed) {
                EXPECT_FALSE(alive(pid)) << "daemon " << pid << " survived";
            }
    }
    void expect_no_daemon_running() {
        EXPECT_EQ(launchctl_pid(), std::nullopt);
        EXPECT_FALSE(fs::exists(h.dir / "launchd" / (bridge::bridge_service_label + ".json")));
        for (const int pid : daemon_pids()) EXPECT_FALSE(alive(pid)) << "daemon " << pid << " survived";
    }

    static Json status(HeadlessApp& app) {
        auto ui = app.ui_lock();
        auto answer = test::call(app, "get_status");
        return answer ? *answer : Json{{"error", answer.error()}};
    }
    // Asks for the status until the running bridge reports its relay
    // connection; the last status seen.
    static Json status_once_connected(HeadlessApp& app) {
        Json seen;
        for (int i = 0; i < 200; ++i) {
            seen = status(app);
            if (seen.value("relay", "") == "connected") break;
            std::this_thread::sleep_for(50ms);
        }
        return seen;
    }
    static std::vector<std::string> log_messages(desktop::App& app) {
        auto logs = app.state<AppState>().logs.lock();
        std::vector<std::string> out;
        if (logs)
            for (const auto& entry : **logs) out.push_back(entry.message);
        return out;
    }

    ShellHarness h;
    Answers answers;
    fs::path node;
    std::unique_ptr<test::StandInRelay> relay;
    fs::path bundled = h.dir / "app" / "bin" / "bundled";
    fs::path runtime = h.dir / "home" / ".config" / "tidewharf-host" / "runtime";
};

// A status read while starts and stops run is one of the two whole states.
void expect_whole_status(const Json& status, const std::string& relay_url) {
    const std::string bridge = status.value("bridge", "");
    ASSERT_TRUE(bridge == "running" || bridge == "stopped") << status.dump();
    EXPECT_EQ(status["state"], bridge == "running" ? "waiting_for_connection" : "stopped") << status.dump();
    if (bridge == "stopped") {
        EXPECT_EQ(status["relay_url"], relay_url) << status.dump();
    }
    EXPECT_EQ(status["phone_connected"], false);
}

// Page and tray ask for starts and stops back to back, several rounds, while
// the status is read on the UI thread. They run one at a time, whole, and
// the bridge ends as the last of them left it.
TEST_F(ServiceRaces, StartsAndStopsFromPageAndTrayEndAsTheLastOneLeftIt) {
    const std::string url = relay->url();
    bool running = false;
    h.run([&](HeadlessApp& app) {
        for (int round = 0; round < 3; ++round) {
            answers.ask(app, "start_all");
            answers.ask(app, "stop_all");
            auto ui = app.ui_lock();
            ASSERT_TRUE(app.choose_tray_item(round % 2 ? "stop" : "start").ok());
            ASSERT_TRUE(app.choose_tray_item(round % 2 ? "start" : "stop").ok());
        }
        const size_t page_calls = answers.calls().size();
        while (!answers.answered(page_calls - 1) || !answers.answered(page_calls - 2)) {
            expect_whole_status(status(app), url);
            std::this_thread::sleep_for(20ms);
        }
        ASSERT_TRUE(answers.wait_all());
        app.commands().workers().wait_idle();  // the tray's work, which answers nobody

        const auto calls = answers.calls();
        for (size_t i = 0; i < calls.size(); ++i) {
            auto answer = answers.only_answer(i);
            ASSERT_TRUE(answer.ok()) << calls[i].name << ": " << answer.error();
            EXPECT_EQ(*answer, calls[i].name == "start_all" ? url : "All processes stopped") << calls[i].name;
        }

        // Each start and stop logged its lines together, under the service
        // lock; the last one to run says how the bridge must be.
        const auto messages = log_messages(app);
        const std::string runtime_bridge = (runtime / "tidewharf-bridge").string();
        std::vector<std::string> ops;
        for (size_t i = 0; i < messages.size(); ++i) {
            if (messages[i] == "Starting all processes...") {
                ops.push_back("start");
            } else if (messages[i] == "Stopping all processes...") {
                ops.push_back("stop");
                ASSERT_LT(i + 1, messages.size());
                EXPECT_EQ(messages[++i], "All processes stopped");
            } else {
                EXPECT_TRUE(messages[i] == "Installing dependencies in " + runtime_bridge + "..." ||
                            messages[i] == "Dependencies installed in " + runtime_bridge ||
                            messages[i] == "Runtime bridge and relay are current")
                    << messages[i];
            }
        }
        ASSERT_EQ(ops.size(), 12u);
        EXPECT_EQ(std::count(ops.begin(), ops.end(), "start"), 6);
        running = ops.back() == "start";

        const Json last = running ? status_once_connected(app) : status(app);
        EXPECT_EQ(last["bridge"], running ? "running" : "stopped") << last.dump();
        EXPECT_EQ(last["relay_url"], url);
        if (running) {
            EXPECT_EQ(last["relay"], "connected") << "the bridge never reached the stand-in relay";
            EXPECT_TRUE(last["pairing_code"].is_string());
        }
        const auto changed = h.events("status-changed");
        ASSERT_FALSE(changed.empty());
        EXPECT_EQ(changed.back()["bridge"], last["bridge"]);
    });
    if (HasFatalFailure()) return;
    if (running)
        expect_only_daemon_running();
    else
        expect_no_daemon_running();
}

// A runtime refresh asked for together with a start: whichever takes the
// service first, both answer, the runtime copy is whole, and the bridge runs
// from it. Either the refresh swapped the copy in before the start, or it
// found the bridge running and deferred; never a swap under a running bridge.
TEST_F(ServiceRaces, ARefreshAndAStartTogetherLeaveAWholeRuntimeAndARunningBridge) {
    const std::string url = relay->url();
    int deferrals = 0;
    h.run([&](HeadlessApp& app) {
        std::string runtime_manifest = test::manifest_text("relay-1", "bridge-1");
        for (int round = 0; round < 3; ++round) {
            SCOPED_TRACE("round " + std::to_string(round));
            auto stopped = answers.wait(app, "stop_all");
            ASSERT_TRUE(stopped.ok()) << stopped.error();
            expect_no_daemon_running();
            const std::string packaged = test::manifest_text("relay-1", "bridge-" + std::to_string(round + 2));
            write_text(bundled / "tidewharf-bundle.json", packaged);

            const bool start_first = round % 2 == 0;
            const size_t first = answers.ask(app, start_first ? "start_all" : "refresh_bundled_runtime");
            answers.ask(app, start_first ? "refresh_bundled_runtime" : "start_all");
            ASSERT_TRUE(answers.wait_all());
            const auto started = answers.only_answer(start_first ? first : first + 1);
            const auto refreshed = answers.only_answer(start_first ? first + 1 : first);
            ASSERT_TRUE(started.ok()) << started.error();
            EXPECT_EQ(*started, url);
            ASSERT_TRUE(refreshed.ok()) << refreshed.error();

            ASSERT_TRUE(runtime::validate_runtime_tree(runtime).ok());
            const bool deferred = (*refreshed)["refresh_deferred"] == true;
            if (deferred) {
                ++deferrals;
                EXPECT_EQ((*refreshed)["runtime_current"], false);
            } else {
                EXPECT_EQ((*refreshed)["runtime_current"], true) << refreshed->dump();
                runtime_manifest = packaged;
            }
            EXPECT_EQ(read_text(runtime / "tidewharf-bundle.json"), runtime_manifest);

            // The daemon runs from the runtime copy now in place, not from
            // one moved aside or deleted under it.
            expect_only_daemon_running();
            const int pid = launchctl_pid().value_or(0);
            std::error_code ec;
            const fs::path cwd = fs::read_symlink("/proc/" + std::to_string(pid) + "/cwd", ec);
            EXPECT_EQ(cwd, fs::canonical(runtime / "tidewharf-bridge", ec));
            EXPECT_EQ(service_record().value("program", ""),
                      (fs::canonical(runtime, ec) / "tidewharf-bridge" / "bin" / "tidewharf.js").string());
        }
        EXPECT_EQ(status_once_connected(app)["relay"], "connected");
    });
    int deferral_warnings = 0;
    for (const auto& entry : h.events("log-entry"))
        deferral_warnings += entry["message"] == "Runtime refresh deferred until bridge and relay stop";
    EXPECT_EQ(deferral_warnings, deferrals);
}

// Diagnostics asked for while a slow start runs and the status is read over
// and over: the status answers at once, the diagnostics asked for alongside
// the start see it before or after, those asked for once it is under way
// wait for it, and all describe a whole bridge.
TEST_F(ServiceRaces, DiagnosticsWhileTheStatusIsPolledAndAStartRuns) {
    const std::string url = relay->url();
    h.platform.env.set("TIDEWHARF_BRIDGE_START_DELAY_MS", "1000");
    h.run([&](HeadlessApp& app) {
        const size_t start = answers.ask(app, "start_all");
        const size_t alongside = answers.ask(app, "get_diagnostics");
        std::vector<size_t> after_start;
        std::vector<std::string> bridge_seen;
        bool stopped_while_starting = false;
        for (int poll = 0; !answers.answered(start) && poll < 1000; ++poll) {
            const auto messages = log_messages(app);
            const bool under_way =
                std::find(messages.begin(), messages.end(), "Starting all processes...") != messages.end();
            const Json now = status(app);
            expect_whole_status(now, url);
            if (bridge_seen.empty() || bridge_seen.back() != now["bridge"]) bridge_seen.push_back(now["bridge"]);
            if (under_way && !answers.answered(start) && now["bridge"] == "stopped") stopped_while_starting = true;
            if (under_way && poll % 5 == 0 && after_start.size() < 3)
                after_start.push_back(answers.ask(app, "get_diagnostics"));
            std::this_thread::sleep_for(20ms);
        }
        // The delay holds the start before its daemon exists; the status
        // did not wait for it.
        EXPECT_TRUE(stopped_while_starting);
        ASSERT_FALSE(after_start.empty());
        ASSERT_TRUE(answers.wait_all());
        ASSERT_TRUE(answers.only_answer(start).ok());
        EXPECT_EQ(bridge_seen.front(), "stopped");
        EXPECT_EQ(bridge_seen.back(), "running");
        EXPECT_LE(bridge_seen.size(), 2u) << "the status went back to stopped during the start";

        // And again with the bridge running, still polling.
        for (int i = 0; i < 2; ++i) after_start.push_back(answers.ask(app, "get_diagnostics"));
        while (!answers.answered(after_start.back())) {
            EXPECT_EQ(status(app)["bridge"], "running");
            std::this_thread::sleep_for(20ms);
        }
        ASSERT_TRUE(answers.wait_all());

        // The bridge as the snapshot's process check saw it.
        const auto bridge_in = [&](size_t index) -> std::string {
            auto answer = answers.only_answer(index);
            if (!answer) return answer.error();
            const Json& checks = (*answer)["checks"];
            EXPECT_EQ(checks.size(), 8u);
            EXPECT_EQ((*answer)["debug"]["repo_root"], runtime.string());
            if (checks.size() < 6 || checks[5]["id"] != "processes") return "no processes check";
            const std::string detail = checks[5]["detail"];
            for (const std::string bridge : {"running", "stopped"})
                if (detail.find("Bridge: " + bridge + ".") != std::string::npos) return bridge;
            return detail;
        };
        const std::string first = bridge_in(alongside);
        EXPECT_TRUE(first == "running" || first == "stopped") << first;
        for (const size_t index : after_start) EXPECT_EQ(bridge_in(index), "running");
    });
    expect_only_daemon_running();
}

}  // namespace
}  // namespace tw::shell
