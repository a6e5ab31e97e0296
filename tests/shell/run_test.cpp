/*
 * Launches the whole host inside a `ShellHarness` and checks what start-up does to the window, the
 * tray, the emitted events, the files on disk and the exit status. A test first writes the files
 * the launch will read, then passes `h.run` a body that works on the live `HeadlessApp`. What the
 * body sees is copied into locals declared outside it, and most checks follow once `run` has
 * returned. A harness can be launched more than once: its folder carries over, and `clear_record`
 * separates the events of one launch from those of the next.
 */
#include <gtest/gtest.h>

#include <vector>

#include "../support/temp_dir.h"
#include "harness.h"
#include "shell/tray.h"

namespace tw::shell {
namespace {

namespace fs = std::filesystem;
using test::call;
using test::ShellHarness;
using test::window_state;
using test::write_text;

TEST(Startup, ShowsTheWindowThenBuildsTheTrayMenu) {
    ShellHarness h;
    write_text(h.config_file(), R"({"setup_completed": true})");
    std::optional<desktop::TraySpec> tray;
    EXPECT_EQ(h.run([&](desktop::HeadlessApp& app) { tray = app.tray(); }), 0);

    ASSERT_TRUE(tray);
    // The product name, followed by the state word once the status is read.
    EXPECT_EQ(tray->tooltip, "Tidewharf Host · 已停止");
    // `tray_spec()` on its own gives the tooltip from before a status is read, so the two checks
    // together show that the launch added the state word.
    EXPECT_EQ(tray_spec().tooltip, "Tidewharf Host");
    // Made with the stopped icon, which the stopped bridge keeps.
    EXPECT_EQ(tray->icon, "io.tidewharf.Host-stopped");
    // The harness's executable has no icons beside it.
    EXPECT_EQ(tray->icon_theme_path, "");
    // Each item is cut down to its id and label. The empty pairs are compared too, so the grouping
    // is checked along with the order.
    std::vector<std::pair<std::string, std::string>> rows;
    for (const auto& item : tray->menu) rows.emplace_back(item.id, item.label);
    EXPECT_EQ(rows, (std::vector<std::pair<std::string, std::string>>{
                        {"show", "Show Tidewharf Host"},
                        {"show_qr", "Show QR"},
                        {"", ""},
                        {"start", "Start All"},
                        {"stop", "Stop All"},
                        {"restart_bridge", "Restart Bridge"},
                        {"", ""},
                        {"open_logs", "Open Logs"},
                        {"", ""},
                        {"quit", "Quit"},
                    }));
    const auto record = h.record();
    ASSERT_FALSE(record.empty());
    EXPECT_EQ(record.back().second, window_state(true, true));
}

// The tray's icons beside the executable: `icons` in a build tree, the
// prefix's `share/icons` in an installed tree; nothing where neither has
// them (an icon folder without them included).
TEST(Startup, TheTrayIconsAreFoundBesideTheExecutableInABuildOrAnInstalledTree) {
    test::TempDir dir;
    // The same relative name goes into both trees. The files hold plain text, so the lookup can
    // depend on where they are but not on a readable image.
    const fs::path stopped = fs::path("hicolor/16x16/apps/io.tidewharf.Host-stopped.png");
    write_text(dir / "build/bin/icons" / stopped, "png");
    write_text(dir / "prefix/share/icons" / stopped, "png");
    // The icon folder exists here but holds no icon, which shows that finding the folder is not
    // enough.
    fs::create_directories(dir / "bare/lib/tidewharf-host/icons/hicolor");
    const struct {
        fs::path executable, found;
    } cases[] = {
        {dir / "build/bin/tidewharf-host", dir / "build/bin/icons"},
        {dir / "prefix/lib/tidewharf-host/tidewharf-host", dir / "prefix/share/icons"},
        {dir / "bare/lib/tidewharf-host/tidewharf-host", ""},
        {dir / "elsewhere/tidewharf-host", ""},
    };
    // The executables in the table are not created: the answer comes from the path and the folders
    // around it. From `prefix/lib/tidewharf-host/`, for example, the icons are two levels up and
    // then in `share/icons`.
    for (const auto& c : cases) EXPECT_EQ(tray_icon_theme_path(c.executable), c.found) << c.executable;
}

// A swap stopped by a crash leaves a copy beside the folder it replaces:
// the application's (an install) or the runtime copy's (a refresh).
TEST(Startup, ClearsWhatAStoppedSwapLeftBesideTheApplicationAndTheRuntimeCopy) {
    ShellHarness h;
    const fs::path apps = h.dir / "apps";
    h.platform.executable = apps / "Tidewharf" / "tidewharf-host";
    write_text(h.platform.executable, "");
    fs::create_directories(apps / "Tidewharf" / "bundled");
    const fs::path host = h.dir / "home" / ".config" / "tidewharf-host";
    // The first two carry the application's folder name and differing endings; the last two have
    // fixed names beside `runtime`.
    const std::vector<fs::path> leftovers = {
        apps / ".Tidewharf.update-new-0a1b2c" / "tidewharf-host",
        apps / ".Tidewharf.update-previous-3d4e5f" / "bundled" / "version.txt",
        host / "runtime-refresh-tmp" / "relay" / "server.js",
        host / "runtime-refresh-backup" / "relay" / "server.js",
    };
    for (const auto& file : leftovers) write_text(file, "left by a stopped swap");
    write_text(host / "runtime" / "relay" / "server.js", "the runtime copy");

    h.run([](desktop::HeadlessApp&) {});
    // For three of the four files the parent is a folder inside the leftover, so this also fails
    // when a leftover is only partly emptied.
    for (const auto& file : leftovers) EXPECT_FALSE(fs::exists(file.parent_path())) << file;
    EXPECT_TRUE(fs::exists(h.platform.executable));
    EXPECT_TRUE(fs::exists(host / "runtime" / "relay" / "server.js"));
}

TEST(Startup, FreshInstallEmitsFirstRunOnceAfterSetup) {
    ShellHarness h;
    // Starts at 1 so that a body that did not run fails the check for zero.
    size_t during_setup = 1;
    h.run([&](desktop::HeadlessApp&) { during_setup = h.events("first-run").size(); });
    EXPECT_EQ(during_setup, 0u) << "the notice waits half a second after setup";
    const auto notices = h.events("first-run");
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_TRUE(notices[0].is_null());
}

TEST(Startup, SeededRelayUrlCompletesSetupSoNoFirstRun) {
    ShellHarness h;
    write_text(h.dir / "home" / ".tidewharf" / "daemon-config.json", R"({"relayUrl": "wss://relay.example"})");
    Json config;
    h.run([&](desktop::HeadlessApp& app) { config = call(app, "get_config").value(); });
    EXPECT_EQ(config["remote_relay_url"], "wss://relay.example");
    EXPECT_EQ(config["setup_completed"], true);
    EXPECT_TRUE(h.events("first-run").empty());
    EXPECT_FALSE(fs::exists(h.config_file())) << "seeding does not write the file";
}

// The second launch reads the settings file that the first one saved, as both use the harness's
// folder.
TEST(Startup, SetupCompletedFalseAgainMeansFirstRunAtNextLaunch) {
    ShellHarness h;
    h.run([&](desktop::HeadlessApp& app) {
        ASSERT_TRUE(call(app, "complete_setup").ok());
        ASSERT_TRUE(call(app, "save_config_cmd", {{"config", {{"setup_completed", false}}}}).ok());
    });
    // The first launch also began without a settings file, so a notice from it would count towards
    // the one expected below.
    h.clear_record();
    h.run([](desktop::HeadlessApp&) {});
    EXPECT_EQ(h.events("first-run").size(), 1u);
}

TEST(Startup, StartMinimizedHidesTheWindowUntilShowIsChosen) {
    ShellHarness h;
    write_text(h.config_file(), R"({"start_minimized": true, "setup_completed": true})");
    bool hidden_at_start = false;
    std::vector<std::pair<std::string, Json>> before_show;
    h.run([&](desktop::HeadlessApp& app) {
        hidden_at_start = !app.main_window()->is_visible();
        // Copied before the tray item is chosen, because from then on the record rightly holds a
        // visible window.
        before_show = h.record();
        ASSERT_TRUE(app.choose_tray_item("show").ok());
    });
    EXPECT_TRUE(hidden_at_start);
    // Never shown for a moment: a backend makes the page of a shown window.
    for (const auto& [what, state] : before_show) {
        EXPECT_FALSE(what == "window_state" && state["visible"] == true) << state;
    }
    const auto record = h.record();
    EXPECT_EQ(record.back().second, window_state(true, true));
}

TEST(Startup, OnlyTheShowActionsEventsAreSticky) {
    ShellHarness h;
    std::vector<std::string> sticky;
    h.run([&](desktop::HeadlessApp& app) {
        // The last three names must not be sticky; without them, a host that marked every event
        // would pass.
        for (const char* event : {"show-qr", "show-logs", "log-entry", "status-changed", "first-run"}) {
            if (app.page_presence().is_sticky(event)) sticky.emplace_back(event);
        }
    });
    EXPECT_EQ(sticky, (std::vector<std::string>{"show-qr", "show-logs"}));
}

TEST(Startup, QuitEndsWithStatusZeroAfterHalfASecond) {
    ShellHarness h;
    write_text(h.config_file(), R"({"setup_completed": true})");
    // Stays zero if choosing the item fails, since an ASSERT in the lambda leaves only the lambda;
    // the check on the wait then fails too.
    std::chrono::steady_clock::duration waited{};
    const int status = h.run([&](desktop::HeadlessApp& app) {
        const auto before = std::chrono::steady_clock::now();
        ASSERT_TRUE(app.choose_tray_item("quit").ok());
        waited = std::chrono::steady_clock::now() - before;
        EXPECT_EQ(app.lifecycle().exit_code(), 0);
    });
    EXPECT_EQ(status, 0);
    EXPECT_GE(waited, std::chrono::milliseconds(500));
}

}  // namespace
}  // namespace tw::shell
