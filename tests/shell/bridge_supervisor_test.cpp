// The automatic restart through the headless host, against the development
// stand-ins: the bridge run by Node.js from dev/ as a custom bridge folder,
// the stand-in launchctl on PATH and a relay on loopback.

#include "shell/bridge_supervisor.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <algorithm>
#include <cstdlib>
#include <sstream>
#include <thread>

#include "../support/eventually.h"
#include "../support/fixed_clock.h"
#include "../support/standin_relay.h"
#include "bridge/contract.h"
#include "harness.h"
#include "standins.h"
#include "os/files.h"
#include "os/process.h"
#include "shell/app_state.h"
#include "shell/live_status.h"

namespace tw::shell {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using desktop::HeadlessApp;
using test::read_text;
using test::ShellHarness;
using test::write_script;
using test::write_text;

const fs::path bridge_dir = test::standin::bridge_source;
const std::string paused_line = "Bridge keeps stopping; automatic restart is paused until the next start.";

std::string restarting_line(int attempt) {
    return "Bridge stopped unexpectedly; restarting it (attempt " + std::to_string(attempt) + " of 5)";
}

// The host with `auto_restart` on, running the stand-in bridge from dev/ as
// its custom bridge folder. A `notify-send` first on PATH writes down each
// notification.
class AutoRestart : public ::testing::Test {
protected:
    void SetUp() override {
        const auto found = test::standin::find_node();
        if (!found) GTEST_SKIP() << "Node.js is not installed; these tests run the stand-in bridge";
        node = *found;
        ASSERT_TRUE(fs::is_directory(bridge_dir / "node_modules" / "ws")) << "run scripts/setup";
        const fs::path d = h.dir.path();
        write_script(d / "notify" / "notify-send",
                     "#!/bin/sh\nprintf '%s|%s|%s\\n' \"$1\" \"$2\" \"$3\" >> '" + (d / "notifications").string() +
                         "'\n");
        h.platform.node_candidates = {node};
        h.platform.env.set("HOME", (d / "home").string());
        h.platform.env.set("PATH", (d / "notify").string() + ":" + test::standin::bin.string() + ":/usr/bin:/bin");
        h.platform.env.set("TIDEWHARF_LAUNCHD_DIR", (d / "launchd").string());
        h.platform.env.set("TIDEWHARF_DEVICE_STATE_DIR", (d / "state").string());
        h.platform.env.set("TIDEWHARF_BRIDGE_FAIL_FILE", fail_file.string());

        relay = std::make_unique<test::StandInRelay>(node, test::standin::relay_source / "server.js");
        ASSERT_TRUE(relay->url().starts_with("ws://127.0.0.1:")) << "the stand-in relay did not start";
        write_text(h.config_file(), config_text(true));
    }

    void TearDown() override {
        if (node.empty()) return;
        test::standin::stop_bridge(node, bridge_dir, h.platform.env);
    }

    Json config_json(bool auto_restart) const {
        return Json{{"remote_relay_url", relay->url()},
                    {"auto_start", false},
                    {"auto_restart", auto_restart},
                    {"start_minimized", false},
                    {"launch_at_startup", false},
                    {"bridge_path", bridge_dir.string()},
                    {"setup_completed", true}};
    }
    std::string config_text(bool auto_restart) const { return config_json(auto_restart).dump(); }

    std::optional<int> launchctl_pid() const { return test::standin::launchctl_pid(h.platform.env); }

    // A launchctl first on PATH that counts its runs in `runs` and answers
    // as the stand-in does.
    void count_launchctl_runs() {
        write_script(h.dir / "counted" / "launchctl", "#!/bin/sh\necho >> '" + runs_file.string() + "'\nexec '" +
                                                          (test::standin::bin / "launchctl").string() + "' \"$@\"\n");
        h.platform.env.set("PATH", (h.dir / "counted").string() + ":" + *h.platform.env.get("PATH"));
    }
    // A launchctl in place of the stand-in, counting its runs too: it lists
    // the bridge's service as the process named in `listed` while that file
    // exists, and once `flip` exists, lists it only once.
    void fake_launchctl() {
        const std::string listed = (h.dir / "listed").string();
        write_script(h.dir / "fake" / "launchctl",
                     "#!/bin/sh\necho >> '" + runs_file.string() + "'\npid=$(cat '" + listed +
                         "' 2>/dev/null) || exit 0\n[ -f '" + (h.dir / "flip").string() + "' ] && rm -f '" + listed +
                         "'\nprintf '%s\\t0\\t" + bridge::bridge_service_label + "\\n' \"$pid\"\n");
        h.platform.env.set("PATH", (h.dir / "fake").string() + ":" + (h.dir / "notify").string() + ":/usr/bin:/bin");
    }
    // Has the fake list process `pid` from now on (once, with `flip`).
    void list_as_running(std::int64_t pid, bool flip = false) {
        if (flip) write_text(h.dir / "flip", "");
        write_text(h.dir / "listed", std::to_string(pid));
    }
    size_t launchctl_runs() const {
        if (!fs::exists(runs_file)) return 0;
        const std::string text = read_text(runs_file);
        return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
    }

    // The log as "LEVEL MESSAGE" lines, with their timestamps apart.
    static std::vector<std::string> log_lines(desktop::App& app) {
        auto logs = app.state<AppState>().logs.lock();
        std::vector<std::string> out;
        for (const auto& entry : **logs) out.push_back(entry.level + " " + entry.message);
        return out;
    }
    static std::vector<std::string> timestamps_of(desktop::App& app, const std::string& prefix) {
        auto logs = app.state<AppState>().logs.lock();
        std::vector<std::string> out;
        for (const auto& entry : **logs)
            if (entry.message.starts_with(prefix)) out.push_back(entry.timestamp);
        return out;
    }
    static bool logged(desktop::App& app, const std::string& message) {
        for (const auto& line : log_lines(app))
            if (line.ends_with(" " + message)) return true;
        return false;
    }
    // A restart takes a check and its delay: longer than most waits.
    template <class Done>
    static bool eventually(Done done, std::chrono::milliseconds limit = 30s) {
        return test::eventually(done, limit);
    }
    // Not under the UI lock: a worker command's answer needs it.
    static Result<Json> ask(HeadlessApp& app, const std::string& name, const Json& args = Json::object()) {
        return test::call(app, name, args);
    }

    ShellHarness h;
    fs::path node;
    std::unique_ptr<test::StandInRelay> relay;
    fs::path fail_file = h.dir / "fail";
    fs::path runs_file = h.dir / "launchctl-runs";
};

// A process that runs until the test ends, as a stand-in for one that the
// service lists; our own child, so reaped once killed.
class Sleeper {
public:
    Sleeper() {
        os::ProcessOptions options;
        options.program = "/bin/sleep";
        options.args = {"300"};
        pid = os::spawn_detached(options).value();
    }
    ~Sleeper() { ::kill(pid, SIGKILL); }
    bool runs() const { return ::kill(pid, 0) == 0; }
    int pid;
};

// The daemon killed outright comes back by itself, a new process, with the
// warning line and the status of a start.
TEST_F(AutoRestart, ADaemonKilledWithSigkillComesBack) {
    h.run([&](HeadlessApp& app) {
        ASSERT_TRUE(ask(app, "start_all").ok());
        EXPECT_TRUE(bridge_meant_to_run(app));
        EXPECT_TRUE(app.state<BridgeSupervisor>().armed());
        const auto first = launchctl_pid();
        ASSERT_TRUE(first.has_value());
        const size_t starts = h.events("status-changed").size();

        ASSERT_EQ(::kill(*first, SIGKILL), 0);
        ASSERT_TRUE(eventually([&] {
            const auto now = launchctl_pid();
            return now && *now != *first;
        })) << "the bridge did not come back";
        const auto lines = log_lines(app);
        EXPECT_NE(std::find(lines.begin(), lines.end(), "warning " + restarting_line(1)), lines.end());
        // The service lists the new daemon before its start returns.
        EXPECT_TRUE(eventually([&] { return h.events("status-changed").size() > starts; }));
        EXPECT_EQ(h.events("status-changed").back()["bridge"], "running");
        EXPECT_TRUE(app.state<BridgeSupervisor>().armed());
    });
}

// A bridge already running when the host starts, with the setting on, is
// meant to run and watched; one started by the host while the setting was
// off is watched once the setting is turned on.
TEST_F(AutoRestart, ABridgeFoundRunningOrTheSettingTurnedOnIsWatched) {
    os::ProcessOptions start;
    start.program = node.string();
    start.args = {(bridge_dir / "bin" / "tidewharf.js").string(), "start"};
    start.env = h.platform.env;
    start.env->set("TIDEWHARF_RELAY", relay->url());
    start.timeout = 20s;
    const auto started = os::run_process(start);
    ASSERT_TRUE(started && started->success());
    h.run([&](HeadlessApp& app) {
        ASSERT_TRUE(eventually([&] { return app.state<BridgeSupervisor>().armed(); }));
        EXPECT_TRUE(bridge_meant_to_run(app));
        const auto first = launchctl_pid();
        ASSERT_TRUE(first.has_value());
        ASSERT_EQ(::kill(*first, SIGKILL), 0);
        EXPECT_TRUE(eventually([&] {
            const auto now = launchctl_pid();
            return now && *now != *first && logged(app, restarting_line(1));
        }));
    });

    write_text(h.config_file(), config_text(false));
    h.run([&](HeadlessApp& app) {
        ASSERT_TRUE(ask(app, "stop_all").ok());
        ASSERT_TRUE(ask(app, "start_all").ok());
        EXPECT_FALSE(app.state<BridgeSupervisor>().armed());
        ASSERT_TRUE(ask(app, "save_config_cmd", Json{{"config", config_json(true)}}).ok());
        EXPECT_TRUE(eventually([&] { return app.state<BridgeSupervisor>().armed(); }));
    });
}

// A daemon that exits as soon as it runs: five attempts, each after the
// next delay plus a check period on the test clock, then the pause, once,
// in the log and as a notification.
TEST_F(AutoRestart, ABridgeThatKeepsStoppingIsTriedFiveTimesThenPaused) {
    h.platform.clock = std::make_shared<test::WaitedClock>(0);
    h.run([&](HeadlessApp& app) {
        ASSERT_TRUE(ask(app, "start_all").ok());
        const auto first = launchctl_pid();
        ASSERT_TRUE(first.has_value());
        write_text(fail_file, "");
        ASSERT_EQ(::kill(*first, SIGKILL), 0);

        ASSERT_TRUE(eventually([&] { return logged(app, paused_line); }, 90s)) << "never paused";
        EXPECT_FALSE(app.state<BridgeSupervisor>().armed());
        EXPECT_TRUE(bridge_meant_to_run(app));

        std::vector<std::string> restart_lines;
        for (const auto& line : log_lines(app))
            if (line.find("restart") != std::string::npos || line.find("Bridge keeps") != std::string::npos)
                restart_lines.push_back(line);
        const std::string failed = "warning Automatic restart failed: The bridge could not start: told to fail by " +
                                   fail_file.string();
        std::vector<std::string> expected;
        for (int attempt = 1; attempt <= 5; ++attempt) {
            expected.push_back("warning " + restarting_line(attempt));
            expected.push_back(failed);
        }
        expected.push_back("error " + paused_line);
        EXPECT_EQ(restart_lines, expected);

        // On the test clock each warning comes one delay (1, 2, 4, 8, 16 s)
        // and one check period (2 s) after the one before.
        std::vector<std::string> times = timestamps_of(app, "Bridge stopped unexpectedly");
        const auto paused_at = timestamps_of(app, "Bridge keeps stopping");
        times.insert(times.end(), paused_at.begin(), paused_at.end());
        ASSERT_EQ(times.size(), 6u);
        const auto seconds = [](const std::string& hms) {
            return std::stoi(hms.substr(0, 2)) * 3600 + std::stoi(hms.substr(3, 2)) * 60 + std::stoi(hms.substr(6, 2));
        };
        std::vector<int> gaps;
        for (size_t i = 1; i < times.size(); ++i) gaps.push_back(seconds(times[i]) - seconds(times[i - 1]));
        EXPECT_EQ(gaps, (std::vector<int>{3, 4, 6, 10, 18}));
    });
    ASSERT_TRUE(eventually([&] { return fs::exists(h.dir / "notifications"); }, 10s));
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(read_text(h.dir / "notifications"), "--|Tidewharf Host|" + paused_line + "\n");
    EXPECT_EQ(launchctl_pid(), std::nullopt);
}

// A stop from the host while a restart waits for its delay: the restart is
// dropped and the bridge stays stopped. So it does after the setting is
// turned off.
TEST_F(AutoRestart, AStopOrTheSettingOffGivesNoRestart) {
    for (const bool by_stop : {true, false}) {
        SCOPED_TRACE(by_stop ? "stop_all" : "setting off");
        h.clear_record();
        h.run([&](HeadlessApp& app) {
            ASSERT_TRUE(ask(app, "start_all").ok());
            const auto first = launchctl_pid();
            ASSERT_TRUE(first.has_value());
            if (by_stop) {
                ASSERT_EQ(::kill(*first, SIGKILL), 0);
                ASSERT_TRUE(eventually([&] { return logged(app, restarting_line(1)); }));
                ASSERT_TRUE(ask(app, "stop_all").ok());
                EXPECT_FALSE(bridge_meant_to_run(app));
            } else {
                ASSERT_TRUE(ask(app, "save_config_cmd", Json{{"config", config_json(false)}}).ok());
                ASSERT_EQ(::kill(*first, SIGKILL), 0);
            }
            EXPECT_FALSE(app.state<BridgeSupervisor>().armed());
            // Longer than the first delay and two check periods.
            std::this_thread::sleep_for(5s);
            EXPECT_EQ(launchctl_pid(), std::nullopt);
            EXPECT_EQ(logged(app, restarting_line(1)), by_stop);
            EXPECT_FALSE(logged(app, restarting_line(2)));
        });
        write_text(h.config_file(), config_text(true));
    }
}

// Once the service names the daemon, the supervisor waits for its end:
// no launchctl run and no check period on the test clock while it runs (a
// periodic check would spin on this clock), and each end is acted on at
// once, after nothing but the restart's delay. A daemon that ran a minute
// before its end starts the count over, though nothing asked meanwhile.
TEST_F(AutoRestart, TheDaemonsEndIsWaitedForWithoutAPeriodicCheck) {
    auto clock = std::make_shared<test::WaitedClock>(0);
    h.platform.clock = clock;
    count_launchctl_runs();
    h.run([&](HeadlessApp& app) {
        auto& supervisor = app.state<BridgeSupervisor>();
        ASSERT_TRUE(ask(app, "start_all").ok());
        auto daemon = launchctl_pid();
        ASSERT_TRUE(daemon.has_value());
        ASSERT_TRUE(eventually([&] { return supervisor.waiting_on() == *daemon; })) << "never waited for the daemon";
        const std::int64_t waiting_since = clock->steady_ms();
        const size_t runs = launchctl_runs();
        std::this_thread::sleep_for(1s);
        EXPECT_EQ(clock->steady_ms(), waiting_since);
        // At most the live status's read of the bridge's first status and
        // the supervisor's own ask at that change of state.
        EXPECT_LE(launchctl_runs() - runs, 2u);

        const struct {
            std::chrono::milliseconds up_for;
            int attempt;
            std::chrono::milliseconds delay;
        } ends[] = {{0ms, 1, 1s}, {0ms, 2, 2s}, {60s, 1, 1s}};
        for (const auto& end : ends) {
            SCOPED_TRACE("attempt " + std::to_string(end.attempt));
            clock->advance(end.up_for);
            const std::int64_t ended_at = clock->steady_ms();
            const int ended = *daemon;
            ASSERT_EQ(::kill(ended, SIGKILL), 0);
            ASSERT_TRUE(eventually([&] {
                daemon = launchctl_pid();
                return daemon && *daemon != ended && supervisor.waiting_on() == *daemon;
            })) << "the new daemon is not waited for";
            EXPECT_EQ(clock->steady_ms() - ended_at, end.delay.count());
        }
        std::vector<std::string> restart_lines;
        for (const auto& line : log_lines(app))
            if (line.find("restart") != std::string::npos) restart_lines.push_back(line);
        EXPECT_EQ(restart_lines, (std::vector<std::string>{"warning " + restarting_line(1),
                                                           "warning " + restarting_line(2),
                                                           "warning " + restarting_line(1)}));
    });
}

// The service lists a process that is gone already: nothing to wait for,
// so the service is asked once every check period, not more, until it
// lists none and the bridge is restarted.
TEST_F(AutoRestart, AListedProcessThatIsGoneIsAskedForEveryCheckPeriod) {
    auto clock = std::make_shared<test::WaitedClock>(0);
    h.platform.clock = clock;
    fake_launchctl();
    write_text(fail_file, "");
    os::ProcessOptions gone;
    gone.program = "/bin/sh";
    gone.args = {"-c", "echo $$"};
    const auto printed = os::run_process(gone);
    ASSERT_TRUE(printed && printed->success());
    list_as_running(std::stoll(printed->out));
    h.run([&](HeadlessApp& app) {
        auto& supervisor = app.state<BridgeSupervisor>();
        // Found running at start-up.
        ASSERT_TRUE(eventually([&] { return supervisor.armed(); }));
        const std::int64_t period = restart_limits.check_period.count();
        ASSERT_TRUE(eventually([&] { return clock->steady_ms() >= 2 * period; }));
        // The clock runs on while the runs are counted, and a period's run
        // may still be on its way at either end: the count lies between the
        // periods of the narrowest window and those of the widest. The live
        // status's first read at start-up, on the UI thread, and the check
        // its first state asks for may come late enough to fall within it.
        const std::int64_t widest_from = clock->steady_ms();
        const size_t runs = launchctl_runs();
        const std::int64_t from = clock->steady_ms();
        ASSERT_TRUE(eventually([&] { return clock->steady_ms() >= from + 20 * period; }));
        const std::int64_t until = clock->steady_ms();
        const auto asked = static_cast<std::int64_t>(launchctl_runs() - runs);
        const std::int64_t widest_until = clock->steady_ms();
        EXPECT_GE(asked, (until - from) / period - 1);
        EXPECT_LE(asked, (widest_until - widest_from + period - 1) / period + 1 + 2);
        EXPECT_EQ(supervisor.waiting_on(), std::nullopt);

        fs::remove(h.dir / "listed");
        EXPECT_TRUE(eventually([&] { return logged(app, restarting_line(1)); }));
    });
}

// The service listed a process and, asked again once it was watched, lists
// none: the id named another process by the time the watch opened (a
// daemon gone and its id taken). The bridge is restarted while that
// process still runs.
TEST_F(AutoRestart, AProcessTheServiceNoLongerListsIsNotWaitedFor) {
    h.platform.clock = std::make_shared<test::WaitedClock>(0);
    fake_launchctl();
    write_text(fail_file, "");
    // Nothing asks the service at start-up but the live status's first read.
    write_text(h.config_file(), config_text(false));
    const Sleeper other;
    h.run([&](HeadlessApp& app) {
        auto& supervisor = app.state<BridgeSupervisor>();
        ASSERT_TRUE(eventually([&] {
            auto ui = app.ui_lock();
            return app.tray()->tooltip == tray_tooltip_for("stopped");
        }));
        list_as_running(other.pid, true);
        supervisor.arm();
        EXPECT_TRUE(eventually([&] { return logged(app, restarting_line(1)); }));
        EXPECT_TRUE(other.runs());
    });
}

// A daemon waited for while the setting is turned off: the wait ends at
// once, and the daemon runs on.
TEST_F(AutoRestart, TurningTheSettingOffEndsTheWaitAtOnce) {
    h.run([&](HeadlessApp& app) {
        auto& supervisor = app.state<BridgeSupervisor>();
        ASSERT_TRUE(ask(app, "start_all").ok());
        const auto daemon = launchctl_pid();
        ASSERT_TRUE(daemon.has_value());
        ASSERT_TRUE(eventually([&] { return supervisor.waiting_on() == *daemon; }));
        ASSERT_TRUE(ask(app, "save_config_cmd", Json{{"config", config_json(false)}}).ok());
        EXPECT_TRUE(eventually([&] { return !supervisor.waiting_on().has_value(); }));
        EXPECT_EQ(launchctl_pid(), daemon);
    });
}

// The live status sees the bridge stop though the process waited for runs
// on (the service lists it no more): the supervisor asks again at once and
// restarts the bridge.
TEST_F(AutoRestart, AStateChangeTheLiveStatusSeesIsCheckedAtOnce) {
    h.platform.clock = std::make_shared<test::WaitedClock>(0);
    fake_launchctl();
    write_text(fail_file, "");
    const Sleeper listed;
    list_as_running(listed.pid);
    h.run([&](HeadlessApp& app) {
        auto& supervisor = app.state<BridgeSupervisor>();
        ASSERT_TRUE(eventually([&] { return supervisor.waiting_on() == listed.pid; }));
        fs::remove(h.dir / "listed");
        write_text(h.dir / "state" / bridge::bridge_status_file, R"({"connectionStatus":"disconnected"})");
        EXPECT_TRUE(eventually([&] { return logged(app, restarting_line(1)); }));
        EXPECT_TRUE(listed.runs());
    });
}

}  // namespace
}  // namespace tw::shell
