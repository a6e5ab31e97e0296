/*
 * Drives the service commands and tray items of a launched host against a fake bridge made of
 * shell scripts and plain files. A test writes settings and marker files, launches the host,
 * invokes commands from the body, then reads what the scripts recorded. The shared state is
 * `launchd-list`: the fake Node.js writes it on `start` and removes it on `stop`, and the fake
 * launchctl prints it, which is how the host learns whether the bridge runs. `calls` keeps the
 * timed runs, `scripts` the script and folder of each. `CustomBridge` adds a second bridge folder,
 * selected through `bridge_path`.
 */
#include "shell/service_commands.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <sstream>
#include <thread>

#include "harness.h"
#include "shell/app_state.h"

namespace tw::shell {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::call;
using test::read_text;
using test::ShellHarness;
using test::write_script;
using test::write_text;

// The host in development mode inside the harness's folder: the component
// tree is the current directory, launchctl on PATH reads a list file that a
// fake Node.js writes on `start` and clears on `stop`, as the real bridge
// registers and removes its service. Every run of the fake is recorded.
//
// The fake Node.js obeys files in the folder: fail-ACTION (its text goes to
// standard error, exit 1) and hold-ACTION (wait until the file is removed).
class Services : public ::testing::Test {
protected:
    void SetUp() override {
        const fs::path d = h.dir.path();
        // Empty files are enough: the fake Node.js records the script's path and does not read it.
        write_text(d / "relay" / "server.js", "");
        write_text(d / "tidewharf-bridge" / "bin" / "tidewharf.js", "");
        write_text(d / "tidewharf-bridge" / "package.json", "{}");
        // While this folder exists no npm run is needed. Tests that want one remove it, which
        // `fs::remove` can do because it is empty.
        fs::create_directories(d / "tidewharf-bridge" / "node_modules");
        // Has to be the folder the fake `start` writes `daemon-config.json` to, or the host would
        // not see which relay URL the bridge was started with.
        h.platform.env.set("TIDEWHARF_DEVICE_STATE_DIR", (d / "state").string());
        h.platform.node_candidates = {d / "node" / "node"};
        h.platform.npm_candidates = {d / "npm" / "npm"};

        // Without the list file `cat` prints nothing to standard output and fails; that is what a
        // stopped bridge looks like to the host in these tests.
        write_script(d / "bin" / "launchctl", "#!/bin/sh\nexec /bin/cat '" + (d / "launchd-list").string() + "'\n");
        const std::string q = "'" + d.string() + "'";
        // Takes the script as `$1` and the action as `$2`. The begin line is written before the
        // hold and the failure are looked at, so a held or failed run shows as a begin without an
        // end. `${TIDEWHARF_RELAY-}` is empty when the variable is unset, which is why a stop is
        // recorded as "begin stop " with a space at its end. A failed run exits before it touches
        // `launchd-list`, so a bridge that could not be stopped still counts as running.
        write_script(d / "node" / "node",
                     "#!/bin/sh\nPATH=/usr/bin:/bin\nD=" + q +
                         "\naction=$2\n"
                         "echo \"$action $1 $(pwd)\" >> \"$D/scripts\"\n"
                         "echo \"$(date +%s%N) begin $action ${TIDEWHARF_RELAY-}\" >> \"$D/calls\"\n"
                         "while [ -e \"$D/hold-$action\" ]; do sleep 0.02; done\n"
                         "if [ -e \"$D/fail-$action\" ]; then cat \"$D/fail-$action\" >&2; exit 1; fi\n"
                         "if [ \"$action\" = start ]; then\n"
                         "  mkdir -p \"$D/state\"\n"
                         "  printf '{\"relayUrl\":\"%s\"}' \"$TIDEWHARF_RELAY\" > \"$D/state/daemon-config.json\"\n"
                         "  printf '4242\\t0\\tio.tidewharf.bridge\\n' > \"$D/launchd-list\"\n"
                         "else rm -f \"$D/launchd-list\"; fi\n"
                         "echo \"$(date +%s%N) end $action\" >> \"$D/calls\"\n");
        // Fails on each run, so a test can see that npm was asked for without installing anything.
        // It adds to the same `calls` file as the fake Node.js, so a missing `calls` means that
        // neither ran.
        write_script(d / "npm" / "npm", "#!/bin/sh\necho npm >> " + q + "/calls\necho 'no registry' >&2\nexit 1\n");
    }

    // The URL goes into the JSON text as it is, so it must not contain quotes or backslashes.
    void configure_relay(const std::string& url) {
        write_text(h.config_file(), R"({"remote_relay_url": ")" + url + R"(", "setup_completed": true})");
    }
    // Both files are needed: the list makes the bridge count as running, and the state file says
    // with which URL. Writing them directly leaves `calls` without a start that the test did not
    // ask for.
    void set_running_with(const std::string& url) {
        write_text(h.dir / "launchd-list", "PID\tStatus\tLabel\n17\t0\tio.tidewharf.bridge\n");
        write_text(h.dir / "state" / "daemon-config.json", R"({"relayUrl": ")" + url + R"("})");
    }
    // Each run of the fake Node.js as "ACTION SCRIPT WORKING_DIR".
    std::vector<std::string> scripts() {
        std::vector<std::string> out;
        std::istringstream lines(read_text(h.dir / "scripts"));
        for (std::string line; std::getline(lines, line);) out.push_back(line);
        return out;
    }
    // The recorded runs, without their times: "begin start wss://…", "npm", ...
    std::vector<std::string> runs() {
        std::vector<std::string> out;
        std::istringstream lines(read_text(h.dir / "calls"));
        for (std::string line; std::getline(lines, line);) {
            const auto space = line.find(' ');
            out.push_back(line == "npm" ? line : line.substr(space + 1));
        }
        return out;
    }
    // Returns copies, and the lock ends with the function, so a test can go on to invoke commands
    // that write to the log.
    static std::vector<std::string> log_messages(desktop::App& app) {
        auto logs = app.state<AppState>().logs.lock();
        std::vector<std::string> out;
        for (const auto& entry : **logs) out.push_back(entry.message);
        return out;
    }
    static std::string current_relay_url(desktop::App& app) {
        auto url = app.state<AppState>().current_relay_url.lock();
        return **url;
    }

    ShellHarness h;
};

TEST_F(Services, StartAllRunsTheBridgeAndAnswersTheRelayUrl) {
    configure_relay("wss://relay.example/r");
    h.run([&](desktop::HeadlessApp& app) {
        auto started = call(app, "start_all");
        ASSERT_TRUE(started.ok()) << started.error();
        // `start_all` answers with the relay URL, while `start_bridge` answers with a sentence.
        EXPECT_EQ(*started, "wss://relay.example/r");
        EXPECT_EQ(current_relay_url(app), "wss://relay.example/r");
        EXPECT_EQ(log_messages(app), std::vector<std::string>{"Starting all processes..."});

        auto status = call(app, "get_status");
        EXPECT_EQ((*status)["state"], "waiting_for_connection");
        EXPECT_EQ((*status)["relay_url"], "wss://relay.example/r");
    });
    EXPECT_EQ(runs(), (std::vector<std::string>{"begin start wss://relay.example/r", "end start"}));
    // The log line first, then the new status, as the page expects them.
    // The start's writes of the state files also reach the page, when the
    // folder watch sees them; that event is tested on its own.
    const auto record = h.record();
    // Names are enough here, since the order of the two events is what counts; the status payload
    // is checked below.
    std::vector<std::string> names;
    for (const auto& [name, payload] : record)
        if (name != "window_state" && name != "bridge-state-changed") names.push_back(name);
    EXPECT_EQ(names, (std::vector<std::string>{"log-entry", "status-changed"}));
    EXPECT_EQ(h.events("status-changed").at(0)["bridge"], "running");
}

// With auto_start on, the host runs start_all once after its start-up, on
// the worker pool: here the hook and the loop go on while the fake bridge's
// start is held.
TEST_F(Services, AutoStartRunsStartAllOnceAfterStartUpWithoutHoldingTheWindow) {
    write_text(h.config_file(), R"({"remote_relay_url": "ws://10.0.0.2:7000", "auto_start": true, "setup_completed": true})");
    // Has to exist before the launch: the automatic start may run before the body gets its turn.
    write_text(h.dir / "hold-start", "");
    h.run([&](desktop::HeadlessApp& app) {
        // The loop runs while the start waits.
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (runs().empty() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
        // If the deadline passed without a run, this fails the test instead of leaving it waiting.
        // One begin and no end means that the start is still held.
        EXPECT_EQ(runs(), std::vector<std::string>{"begin start ws://10.0.0.2:7000"});
        // Answered while the start is held, so a command from the page does not wait for it.
        EXPECT_TRUE(call(app, "get_config").ok());
        // Must go before the body returns: the harness then waits for the workers, and the held
        // start would keep one of them busy.
        fs::remove(h.dir / "hold-start");
    });
    EXPECT_EQ(runs(), (std::vector<std::string>{"begin start ws://10.0.0.2:7000", "end start"}));
    std::vector<std::string> messages;
    for (const auto& line : h.events("log-entry")) messages.push_back(line["message"]);
    EXPECT_EQ(messages, std::vector<std::string>{"Starting all processes..."});
    EXPECT_EQ(h.events("status-changed").at(0)["bridge"], "running");
}

TEST_F(Services, AutoStartWithAUrlThatIsNotAWebSocketStartsNothingAndSaysWhy) {
    struct Case {
        std::string url;
        std::string warning;
    };
    const std::vector<Case> cases{
        {"", "Services not started at launch: no relay URL is set"},
        {"https://relay.example",
         "Services not started at launch: the relay URL \"https://relay.example\" does not start with ws:// or wss://"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        write_text(h.config_file(),
                   R"({"remote_relay_url": ")" + c.url + R"(", "auto_start": true, "setup_completed": true})");
        // The harness is shared by the cases, so the previous warning would otherwise be counted
        // again.
        h.clear_record();
        h.run([](desktop::HeadlessApp&) {});
        const auto lines = h.events("log-entry");
        // Exactly one line: "Starting all processes..." is missing because the URL is refused
        // before `start_all` gets to log it. The command itself logs first and looks at the URL
        // afterwards.
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0]["level"], "warning");
        EXPECT_EQ(lines[0]["message"], c.warning);
    }
    // Nothing removes `calls` between the cases, so one check after the loop covers both.
    EXPECT_FALSE(fs::exists(h.dir / "calls"));
}

TEST_F(Services, AutoStartOffStartsNothingAndAFailedStartIsLogged) {
    configure_relay("wss://relay.example/r");
    h.run([](desktop::HeadlessApp&) {});
    EXPECT_TRUE(h.events("log-entry").empty());
    EXPECT_FALSE(fs::exists(h.dir / "calls"));

    // The same URL as before, now with `auto_start` on, so the setting alone makes the difference
    // between silence and a start.
    write_text(h.config_file(), R"({"remote_relay_url": "wss://relay.example/r", "auto_start": true})");
    write_text(h.dir / "fail-start", "relay refused");
    h.run([](desktop::HeadlessApp&) {});
    std::vector<std::pair<std::string, std::string>> lines;
    for (const auto& line : h.events("log-entry")) lines.emplace_back(line["level"], line["message"]);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), (std::pair<std::string, std::string>{"info", "Starting all processes..."}));
    EXPECT_EQ(lines.back().first, "error");
    // `rfind` with position 0 can match only at the beginning, so this tests for the prefix. The
    // rest of the line has to carry what the bridge wrote to standard error.
    EXPECT_EQ(lines.back().second.rfind("Services could not be started at launch: ", 0), 0u) << lines.back().second;
    EXPECT_NE(lines.back().second.find("relay refused"), std::string::npos) << lines.back().second;
}

TEST_F(Services, StartRefusesUrlsThatAreNotWebSocketsAndRunsNothing) {
    // The last two show that the scheme is compared exactly: a leading space or capital letters
    // are enough for a refusal.
    for (const std::string url : {"", "https://relay.example", " wss://relay.example", "WSS://relay.example"}) {
        configure_relay(url);
        h.clear_record();
        h.run([&](desktop::HeadlessApp& app) {
            // This call logs nothing, which is why the check below finds a single line after two
            // refused starts.
            EXPECT_EQ(call(app, "start_bridge").error(), "Set a relay URL in Settings before starting Bridge.");
            EXPECT_EQ(call(app, "start_all").error(), "Set a relay URL in Settings before starting Bridge.");
            // The start was logged before the URL was looked at.
            EXPECT_EQ(log_messages(app), std::vector<std::string>{"Starting all processes..."});
            EXPECT_EQ(current_relay_url(app), "");
        });
    }
    EXPECT_FALSE(fs::exists(h.dir / "calls"));
}

TEST_F(Services, StartWhileRunningWithTheSameUrlDoesNothing) {
    configure_relay("ws://10.0.0.2:7000");
    set_running_with("ws://10.0.0.2:7000");
    fs::remove(h.dir / "tidewharf-bridge" / "node_modules");  // would need npm
    h.run([&](desktop::HeadlessApp& app) {
        // The answer comes before the dependencies are looked at; otherwise the missing
        // `node_modules` would have led to an npm run and an error.
        auto answer = call(app, "start_bridge");
        EXPECT_EQ(*answer, "Existing Mac Bridge is already running.");
    });
    EXPECT_FALSE(fs::exists(h.dir / "calls"));
    EXPECT_TRUE(h.events("status-changed").empty());
}

TEST_F(Services, StartWhileRunningWithAnotherUrlStartsAgain) {
    configure_relay("ws://10.0.0.2:7000");
    // The host compares this recorded URL with the configured one. Because they differ, "already
    // running" does not apply.
    set_running_with("ws://old:1");
    h.run([&](desktop::HeadlessApp& app) {
        EXPECT_EQ(*call(app, "start_bridge"), "Mac Bridge started as a background service.");
    });
    // No stop comes before the new start: the bridge command is simply run again with the new URL.
    EXPECT_EQ(runs(), (std::vector<std::string>{"begin start ws://10.0.0.2:7000", "end start"}));
    EXPECT_EQ(h.events("status-changed").size(), 1u);
}

TEST_F(Services, BridgeFailureIsTheAnswerAndNoStatusIsSent) {
    configure_relay("ws://r");
    // The spaces and the line break around the text are there to be trimmed: the answer expected
    // is "port in use".
    write_text(h.dir / "fail-start", "  port in use \n");
    h.run([&](desktop::HeadlessApp& app) { EXPECT_EQ(call(app, "start_all").error(), "port in use"); });
    EXPECT_TRUE(h.events("status-changed").empty());
}

// A parent that started the host with SIGCHLD ignored: the system would
// reap the bridge command before the host read its exit status.
TEST_F(Services, BridgeFailureIsReportedThoughTheHostStartedWithChildSignalIgnored) {
    configure_relay("ws://r");
    write_text(h.dir / "fail-start", "port in use\n");
    // Signal handling belongs to the whole process, and the host runs inside the test's own. The
    // old setting is kept and put back after the run, or later tests would inherit the ignored
    // signal.
    struct sigaction ignore {}, saved{};
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(::sigaction(SIGCHLD, &ignore, &saved), 0);
    h.run([&](desktop::HeadlessApp& app) {
        auto started = call(app, "start_bridge");
        // The streamed text is evaluated only if the check fails, that is when there is a value to
        // dump.
        ASSERT_FALSE(started.ok()) << started->dump();
        EXPECT_EQ(started.error(), "port in use");
    });
    ::sigaction(SIGCHLD, &saved, nullptr);
    EXPECT_TRUE(h.events("status-changed").empty());
}

TEST_F(Services, MissingDependenciesAreInstalledFirstAndTheirFailureStopsTheStart) {
    configure_relay("ws://r");
    fs::remove(h.dir / "tidewharf-bridge" / "node_modules");
    h.run([&](desktop::HeadlessApp& app) {
        EXPECT_EQ(call(app, "start_bridge").error(), "Bridge dependencies could not be installed.");
        const auto messages = log_messages(app);
        ASSERT_EQ(messages.size(), 2u);
        EXPECT_EQ(messages[0], "Installing dependencies in " + (h.dir / "tidewharf-bridge").string() + "...");
        // The log keeps npm's output with its line break, while the answer to the command is a
        // fixed sentence without it.
        EXPECT_EQ(messages[1], "npm install failed: no registry\n");
    });
    // The failed install ends the command, so no "begin start" follows.
    EXPECT_EQ(runs(), std::vector<std::string>{"npm"});
}

TEST_F(Services, StopWhenStoppedChecksNothing) {
    // Makes a dependency check visible: it would run npm and leave a `calls` file behind.
    fs::remove(h.dir / "tidewharf-bridge" / "node_modules");
    h.run([&](desktop::HeadlessApp& app) {
        EXPECT_EQ(*call(app, "stop_bridge"), "Mac Bridge is already stopped.");
        EXPECT_EQ(*call(app, "stop_all"), "All processes stopped");
        // Two lines for two commands: both come from `stop_all`, and `stop_bridge` adds none when
        // there is nothing to stop.
        EXPECT_EQ(log_messages(app), (std::vector<std::string>{"Stopping all processes...", "All processes stopped"}));
    });
    EXPECT_FALSE(fs::exists(h.dir / "calls"));
    EXPECT_TRUE(h.events("status-changed").empty());
}

TEST_F(Services, StopRunsTheBridgeAndSendsTheStoppedStatus) {
    configure_relay("ws://configured");
    set_running_with("ws://configured");
    h.run([&](desktop::HeadlessApp& app) { EXPECT_EQ(*call(app, "stop_bridge"), "Mac Bridge stopped."); });
    // The space at the end of the first entry means that no relay URL is passed to a stop.
    EXPECT_EQ(runs(), (std::vector<std::string>{"begin stop ", "end stop"}));
    const auto events = h.events("status-changed");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["state"], "stopped");
    EXPECT_EQ(events[0]["relay_url"], "ws://configured");
}

TEST_F(Services, StopAllAnswersStoppedEvenWhenTheStopFails) {
    set_running_with("ws://r");
    fs::remove(h.dir / "tidewharf-bridge" / "node_modules");
    h.run([&](desktop::HeadlessApp& app) {
        EXPECT_EQ(call(app, "stop_bridge").error(), "Bridge dependencies could not be installed.");
        // Removes the lines that the failed `stop_bridge` logged, so that what follows belongs to
        // `stop_all`.
        ASSERT_TRUE(call(app, "clear_logs").ok());
        EXPECT_EQ(*call(app, "stop_all"), "All processes stopped");
        const auto messages = log_messages(app);
        EXPECT_EQ(messages.front(), "Stopping all processes...");
        // The sentence is still the command's answer, but after a failed stop it must not appear
        // in the log as a fact.
        EXPECT_EQ(std::count(messages.begin(), messages.end(), "All processes stopped"), 0);
    });
    // The failed dependency check ran npm twice and the bridge never.
    EXPECT_EQ(runs(), (std::vector<std::string>{"npm", "npm"}));
}

// The tray has no page to answer: each failure of its service items is an
// error line in the log and a desktop notification with the same text.
TEST_F(Services, TrayReportsEachFailureInTheLogAndAsANotification) {
    struct Case {
        const char* item;
        std::string relay;
        std::string running_with;  // the service's relay URL; not running when empty
        std::vector<const char*> failing;  // actions of the fake bridge that fail
        std::vector<std::string> errors;
    };
    // A restart tries the start even when its stop failed, hence two errors in the fourth row.
    // That row needs another running URL: the failed stop leaves the bridge listed, and with the
    // same URL the start would answer "already running" and not fail. In the fifth row the stop
    // works and empties the list, so the same URL still leads to a start.
    const std::vector<Case> cases{
        {"start", "", "", {}, {"Set a relay URL in Settings before starting Bridge."}},
        {"start", "ws://r", "", {"start"}, {"port in use"}},
        {"stop", "ws://r", "ws://r", {"stop"}, {"stop refused"}},
        {"restart_bridge", "ws://r", "ws://old", {"stop", "start"}, {"stop refused", "port in use"}},
        {"restart_bridge", "ws://r", "ws://r", {"start"}, {"port in use"}},
        {"start", "ws://r", "", {}, {}},
        {"stop", "ws://r", "ws://r", {}, {}},
    };
    const fs::path notices = h.dir / "notices";
    // Records the second and third arguments, the title and the text, as one line per
    // notification.
    write_script(h.dir / "bin" / "notify-send",
                 "#!/bin/sh\nprintf '%s|%s\\n' \"$2\" \"$3\" >> '" + notices.string() + "'\n");
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.item) + " failing " + std::to_string(c.failing.size()));
        configure_relay(c.relay);
        // The cases share one folder, so the bridge listed by the last case and its failure files
        // have to go before the next one is set up.
        fs::remove(h.dir / "launchd-list");
        if (!c.running_with.empty()) set_running_with(c.running_with);
        for (const char* action : {"start", "stop"}) fs::remove(h.dir / ("fail-" + std::string(action)));
        for (const char* action : c.failing)
            write_text(h.dir / ("fail-" + std::string(action)),
                       std::string(action) == "start" ? "port in use\n" : "stop refused\n");
        fs::remove(notices);
        std::vector<std::string> errors;
        h.run([&](desktop::HeadlessApp& app) {
            ASSERT_TRUE(app.choose_tray_item(c.item).ok());
            // Choosing the item does not wait for the command, which runs on a worker; the log is
            // complete only once the workers are idle.
            app.commands().workers().wait_idle();
            auto logs = app.state<AppState>().logs.lock();
            for (const auto& entry : **logs)
                if (entry.level == "error") {
                    EXPECT_EQ(entry.source, "app");
                    errors.push_back(entry.message);
                }
        });
        EXPECT_EQ(errors, c.errors);
        // The notifier is not waited for; each failure raises one.
        std::vector<std::string> expected;
        for (const auto& e : c.errors) expected.push_back("Tidewharf Host|" + e);
        // Two notifiers may finish in either order, so both sides are sorted before they are
        // compared. The log lines above are compared in the order they were written.
        std::sort(expected.begin(), expected.end());
        const auto raised = [&] {
            std::vector<std::string> out;
            std::istringstream lines(read_text(notices));
            for (std::string line; std::getline(lines, line);) out.push_back(line);
            std::sort(out.begin(), out.end());
            return out;
        };
        // Looks up to 500 times at 10 ms intervals, about five seconds, and stops as soon as
        // enough lines have arrived.
        for (int i = 0; i < 500 && raised().size() < expected.size(); ++i) std::this_thread::sleep_for(10ms);
        if (expected.empty()) std::this_thread::sleep_for(200ms);  // room for one that should not come
        EXPECT_EQ(raised(), expected);
    }
}

// The status poll runs every few seconds: launchd is asked once per answer.
TEST_F(Services, StatusAsksLaunchdOnce) {
    configure_relay("wss://relay.example/r");
    set_running_with("wss://relay.example/r");
    // Takes the place of the launchctl from `SetUp` and adds one line per run before it prints the
    // list.
    write_script(h.dir / "bin" / "launchctl", "#!/bin/sh\necho list >> '" + (h.dir / "launchctl-runs").string() +
                                                  "'\nexec /bin/cat '" + (h.dir / "launchd-list").string() + "'\n");
    h.run([&](desktop::HeadlessApp& app) {
        // Start-up may ask launchd as well, so the count begins here, right before the one command
        // being measured.
        fs::remove(h.dir / "launchctl-runs");
        auto status = call(app, "get_status");
        ASSERT_TRUE(status.ok()) << status.error();
        EXPECT_EQ((*status)["bridge"], "running");
        EXPECT_EQ((*status)["relay_url"], "wss://relay.example/r");
    });
    EXPECT_EQ(read_text(h.dir / "launchctl-runs"), "list\n");
}

TEST_F(Services, StatusWhileStoppedShowsTheConfiguredUrl) {
    configure_relay("wss://configured.example");
    // A URL left by an earlier run, different from the configured one, to show that a stopped
    // bridge's status does not take it over.
    write_text(h.dir / "state" / "daemon-config.json", R"({"relayUrl": "wss://other.example"})");
    // The expiry lies far in the future, so the null pairing fields below come from the bridge
    // being stopped and not from an expired session.
    write_text(h.dir / "state" / "pairing-session.json",
               R"({"pairingCode": "1", "pairingPayload": {"expiresAt": 99999999999999}})");
    h.run([&](desktop::HeadlessApp& app) {
        // Comparing the text checks the order of the keys and the absence of others, not just the
        // values.
        EXPECT_EQ(call(app, "get_status")->dump(),
                  R"({"state":"stopped","relay_mode":"remote","relay":"external","bridge":"stopped","network":"",)"
                  R"("relay_url":"wss://configured.example","pairing_payload":null,"pairing_code":null,)"
                  R"("phone_connected":false})");
        EXPECT_TRUE(call(app, "get_pairing_payload")->is_null());
    });
}

// Starts and stops from the page and the tray take turns; a status read
// answers while one of them is in the middle of its bridge command.
TEST_F(Services, StartsAndStopsNeverInterleaveAndStatusDoesNotWait) {
    configure_relay("ws://r");
    write_text(h.dir / "hold-start", "");
    // Outlives the loop: the answers come while the harness waits for the
    // workers, after the body has returned.
    std::atomic<int> answered{0};
    h.run([&](desktop::HeadlessApp& app) {
        app.commands().invoke("start_all", Json::object(), [&](Result<Json>) { ++answered; });
        while (runs().empty()) std::this_thread::sleep_for(5ms);
        // Sent once the first start shows in `calls`, so that start is known to hold the turn and
        // everything from here on has to queue behind it.
        app.commands().invoke("stop_all", Json::object(), [&](Result<Json>) { ++answered; });
        ASSERT_TRUE(app.choose_tray_item("restart_bridge").ok());
        ASSERT_TRUE(app.choose_tray_item("stop").ok());

        // `hold-start` still exists here, so a status read that waited for its turn would not come
        // back.
        auto status = call(app, "get_status");
        ASSERT_TRUE(status.ok()) << status.error();
        // Leaves the queued commands time to start too early, if nothing held them back, before
        // the counts are checked.
        std::this_thread::sleep_for(200ms);
        EXPECT_EQ(answered, 0);
        EXPECT_EQ(runs().size(), 1u);
        fs::remove(h.dir / "hold-start");
    });
    // The two invoked commands count; the tray items have no answer to give.
    EXPECT_EQ(answered, 2);
    // Every bridge command ended before the next began.
    const auto all = runs();
    // The queued commands may take their turns in different orders, and a stop that finds the
    // bridge stopped runs nothing. With both stops ahead of the restart, the runs are start, stop,
    // start: three commands with two lines each.
    ASSERT_GE(all.size(), 6u);
    for (size_t i = 0; i + 1 < all.size(); i += 2) {
        ASSERT_TRUE(all[i].starts_with("begin ")) << all[i];
        EXPECT_EQ(all[i + 1], "end " + all[i].substr(6, all[i].find(' ', 6) - 6));
    }
}

TEST_F(Services, RestartStopsWaitsAndStartsWhateverTheStopDid) {
    configure_relay("ws://new");
    // Has to differ from the configured URL: the stop fails and leaves the bridge listed, so with
    // the same URL the start would find nothing to do.
    set_running_with("ws://old");
    write_text(h.dir / "fail-stop", "cannot stop");
    h.run([&](desktop::HeadlessApp& app) { restart_bridge(app); });
    std::vector<std::pair<long long, std::string>> timed;
    std::istringstream lines(read_text(h.dir / "calls"));
    for (std::string line; std::getline(lines, line);)
        timed.emplace_back(std::stoll(line.substr(0, line.find(' '))), line.substr(line.find(' ') + 1));
    // Three lines and not four, because the failed stop exits before it writes its end.
    ASSERT_EQ(timed.size(), 3u);
    EXPECT_EQ(timed[0].second, "begin stop ");
    EXPECT_EQ(timed[1].second, "begin start ws://new");
    // The times are in nanoseconds, so this is half a second, measured from the beginning of the
    // stop to the beginning of the start.
    EXPECT_GE(timed[1].first - timed[0].first, 500'000'000);
}

// A copy of the bridge in a folder of the user's choosing, `bridge_path`.
class CustomBridge : public Services {
protected:
    void SetUp() override {
        // The base set-up comes first: it provides the fake programs and the runtime copy that the
        // custom folder is compared with.
        Services::SetUp();
        write_text(custom / "bin" / "tidewharf.js", "");
        write_text(custom / "package.json", "{}");
        fs::create_directories(custom / "node_modules");
    }
    // Takes JSON and not a string so that a test can pass null; `dump` also escapes the path
    // properly.
    void configure(const Json& bridge_path) {
        const Json config = {{"remote_relay_url", "ws://r"}, {"setup_completed", true}, {"bridge_path", bridge_path}};
        write_text(h.config_file(), config.dump());
    }
    // How a run of `action` in `dir` shows in `scripts()`.
    static std::string ran(const std::string& action, const fs::path& dir) {
        // Must match the order in which the fake Node.js writes its fields: action, script,
        // working directory. The script is expected as a full path, and the bridge's own folder as
        // the working directory.
        return action + " " + (dir / "bin" / "tidewharf.js").string() + " " + dir.string();
    }

    // The space in the name shows that the path reaches the bridge command as one argument. `h`
    // belongs to the base class and so already exists when this is initialised.
    fs::path custom = h.dir / "my bridge";
    fs::path runtime_copy = h.dir / "tidewharf-bridge";
};

TEST_F(CustomBridge, StartAndStopRunTheCustomFolderAndTheDiagnosticsNameIt) {
    configure(custom.string());
    h.run([&](desktop::HeadlessApp& app) {
        ASSERT_TRUE(call(app, "start_all").ok());
        const auto paths = call(app, "debug_paths");
        EXPECT_EQ((*paths)["bridge_dir"], custom.string());
        EXPECT_EQ((*paths)["bridge_bin_exists"], true);
        EXPECT_EQ((*paths)["bridge_dir_custom"], true);
        EXPECT_EQ((*paths)["repo_root"], h.dir.path().string());  // the relay stays where it was
        EXPECT_EQ(*call(app, "stop_all"), "All processes stopped");
    });
    EXPECT_EQ(scripts(), (std::vector<std::string>{ran("start", custom), ran("stop", custom)}));
}

TEST_F(CustomBridge, NullOrEmptyRunsTheRuntimeCopy) {
    for (const Json& unset : {Json(nullptr), Json("")}) {
        configure(unset);
        // Both passes share one folder, so the first pass's run would otherwise be listed again.
        fs::remove(h.dir / "scripts");
        h.run([&](desktop::HeadlessApp& app) {
            ASSERT_TRUE(call(app, "start_bridge").ok());
            EXPECT_EQ((*call(app, "debug_paths"))["bridge_dir_custom"], false);
        });
        EXPECT_EQ(scripts(), std::vector<std::string>{ran("start", runtime_copy)}) << unset.dump();
        // The first start left the bridge listed with the same URL; the second would answer
        // "already running" and record no run.
        fs::remove(h.dir / "launchd-list");
    }
}

TEST_F(CustomBridge, DependenciesAreInstalledInTheCustomFolder) {
    configure(custom.string());
    // The runtime copy keeps its `node_modules`, so an npm run can only come from looking in the
    // custom folder.
    fs::remove(custom / "node_modules");
    h.run([&](desktop::HeadlessApp& app) {
        EXPECT_EQ(call(app, "start_bridge").error(), "Bridge dependencies could not be installed.");
        EXPECT_EQ(log_messages(app).at(0), "Installing dependencies in " + custom.string() + "...");
    });
    EXPECT_EQ(runs(), std::vector<std::string>{"npm"});
}

// The running bridge is stopped from where it was started, whatever the
// settings say by then; a host that restarted knows only the settings.
TEST_F(CustomBridge, StopRunsTheFolderTheRunningBridgeWasStartedFrom) {
    configure(custom.string());
    h.run([&](desktop::HeadlessApp& app) {
        ASSERT_TRUE(call(app, "start_bridge").ok());
        // The saved settings leave out `bridge_path`, which unsets it while the bridge from the
        // custom folder is still running.
        ASSERT_TRUE(call(app, "save_config_cmd", {{"config", {{"remote_relay_url", "ws://r"}}}}).ok());
        // The running bridge decides here, although the settings no longer name this folder.
        EXPECT_EQ((*call(app, "debug_paths"))["bridge_dir"], custom.string());
        ASSERT_TRUE(call(app, "stop_bridge").ok());
        // Stopped: the settings say again which folder is in use.
        EXPECT_EQ((*call(app, "debug_paths"))["bridge_dir"], runtime_copy.string());
        ASSERT_TRUE(call(app, "start_bridge").ok());
    });
    EXPECT_EQ(scripts(),
              (std::vector<std::string>{ran("start", custom), ran("stop", custom), ran("start", runtime_copy)}));

    fs::remove(h.dir / "scripts");
    configure(custom.string());
    // A new launch with the bridge still listed from the last start, which ran the runtime copy.
    // This host did not start it, so it stops the folder that the settings name, the custom one.
    h.run([&](desktop::HeadlessApp& app) { ASSERT_TRUE(call(app, "stop_bridge").ok()); });
    EXPECT_EQ(scripts(), std::vector<std::string>{ran("stop", custom)});
}

TEST_F(CustomBridge, AnUnusableFolderIsRefusedOnSaveAndFailsAStartFromAnOlderFile) {
    const std::string missing = (h.dir / "nowhere").string();
    // The harness's folder exists and even has a `bin`, but without the script, so this reaches
    // the last of the three errors.
    const std::string no_script = h.dir.path().string();
    struct Case {
        std::string path;
        std::string error;
    };
    const Case cases[] = {
        {"my bridge", "Bridge path \"my bridge\" is not an absolute path."},
        {missing, "Bridge path \"" + missing + "\" does not exist."},
        {no_script, "Bridge path \"" + no_script + "\" has no bin/tidewharf.js."},
    };
    for (const auto& c : cases) {
        // Written straight to the file, as a save would refuse the path; this stands for settings
        // that already held it.
        configure(c.path);
        const std::string file = read_text(h.config_file());
        // A running bridge with another URL gets both commands past their early answers, "already
        // stopped" and "already running", so that they reach the unusable folder.
        set_running_with("ws://other");
        h.run([&](desktop::HeadlessApp& app) {
            // Changes the relay URL along with the bad path, so that a save that was only partly
            // applied would show in the settings in memory or in the file.
            const Json config = {{"remote_relay_url", "ws://changed"}, {"bridge_path", c.path}};
            EXPECT_EQ(call(app, "save_config_cmd", {{"config", config}}).error(), c.error);
            EXPECT_EQ((*call(app, "get_config"))["remote_relay_url"], "ws://r");
            EXPECT_EQ(call(app, "stop_bridge").error(), c.error);
            EXPECT_EQ(call(app, "start_all").error(), c.error);
            // The diagnostics show the folder that cannot run.
            const auto paths = call(app, "debug_paths");
            EXPECT_EQ((*paths)["bridge_dir"], c.path);
            EXPECT_EQ((*paths)["bridge_bin_exists"], false);
        });
        EXPECT_EQ(read_text(h.config_file()), file) << "a refused save writes nothing";
    }
    // The folder is refused before any program runs: neither the bridge command nor npm was
    // started in any of the cases.
    EXPECT_FALSE(fs::exists(h.dir / "calls"));
}

}  // namespace
}  // namespace tw::shell

