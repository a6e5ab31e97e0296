/*
 * Follows a bridge status from the state file or the poll to the page event, the tray tooltip and
 * icon, and the phone notification. Some tests run the headless shell on a temporary home with
 * scripted programs, write status files while it runs and wait for the effects in real time. The
 * others hand AppStatus values straight to update_live_status on a RecordingApp and compare its
 * log of backend calls, which also fixes their order. For those, manage_live_status has to come
 * before start_live_status, because it puts the shared state in place.
 */
#include "shell/live_status.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "../support/eventually.h"
#include "../support/recording_app.h"
#include "bridge/contract.h"
#include "harness.h"
#include "shell/app_state.h"
#include "shell/bridge_supervisor.h"

namespace tw::shell {
namespace {

using namespace std::chrono_literals;
using test::eventually;
using test::read_text;
using test::ShellHarness;
using test::write_script;
using test::write_text;
namespace fs = std::filesystem;

// The bridge's state folder in a temporary home, launchctl on PATH that
// reports the service while `running` exists, and notify-send recording
// each notification's body as a line.
struct LiveFixture : ShellHarness {
    LiveFixture() {
        platform.env.set("TIDEWHARF_DEVICE_STATE_DIR", state_dir().string());
        // The marker file is tested at every call, so a test can start the bridge in the middle of
        // a run. The script exits 0 either way: without the marker the service is simply not
        // listed, which differs from launchctl failing.
        write_script(dir / "bin" / "launchctl", "#!/bin/sh\n[ -e '" + (dir / "running").string() +
                                                    "' ] && printf '412\\t0\\t" + bridge::bridge_service_label +
                                                    "\\n'\nexit 0\n");
        // The body is the third argument, after "--" and the title. Appending keeps earlier
        // bodies, so a notice sent twice shows up as two lines.
        write_script(dir / "bin" / "notify-send",
                     "#!/bin/sh\nprintf '%s\\n' \"$3\" >> '" + (dir / "notified").string() + "'\n");
    }

    fs::path state_dir() const { return dir / "state"; }
    void bridge_runs() { write_text(dir / "running", ""); }

    // As the bridge writes: beside the file, then renamed over it.
    void write_status(bool phone) {
        // The temporary file sits in the watched folder itself, so the rename stays on one
        // filesystem and replaces the old status in one step. A reader finds the old JSON or the
        // new one, not half of either.
        const fs::path tmp = state_dir() / ".bridge-status.json.tmp";
        // Only phone_connected varies. With connectionStatus fixed at "connected", the tray still
        // says 暂无连接 for false and 已连接 for true.
        write_text(tmp, std::string("{\"connectionStatus\":\"connected\",\"phone_connected\":") +
                            (phone ? "true" : "false") + "}");
        fs::rename(tmp, state_dir() / "bridge-status.json");
    }

    std::string notified() { return read_text(dir / "notified"); }
    // Counts from the start of the run, so a test that wants to see silence must take the count
    // first and compare afterwards.
    size_t changes() { return events("bridge-state-changed").size(); }
};

// What the live status needs on a recording backend: a platform with
// nothing on PATH and an empty state folder.
void manage_live_status(test::RecordingApp& app, const fs::path& dir, bool push = true) {
    os::Platform platform;
    platform.env.set("PATH", (dir / "bin").string());
    platform.env.set("TIDEWHARF_DEVICE_STATE_DIR", (dir / "state").string());
    fs::create_directories(dir / "state");
    // The platform is copied here as it stands, so its environment has to be complete before this
    // line.
    app.states().manage(std::make_shared<os::Platform>(platform));
    app.states().manage(std::make_shared<AppState>(config::AppConfig{}));
    auto live = std::make_shared<LiveStatus>();
    live->push = push;
    app.states().manage(live);
    app.states().manage(std::make_shared<BridgeSupervisor>(app));
    // The tray shows what the live status starts from.
    app.tray_look = {live->tray_tooltip, live->tray_icon};
}

// Takes the UI lock itself, so it must not be called with that lock already held by a caller that
// cannot take it twice. The text is copied into the return value before the lock is released.
std::string tooltip(desktop::HeadlessApp& app) {
    auto ui = app.ui_lock();
    return app.tray()->tooltip;
}


TEST(TrayTooltip, SaysTheWordOfThePagesStatusPill) {
    EXPECT_EQ(tray_tooltip_for("stopped"), "Tidewharf Host · 已停止");
    EXPECT_EQ(tray_tooltip_for("waiting_for_connection"), "Tidewharf Host · 暂无连接");
    EXPECT_EQ(tray_tooltip_for("connected"), "Tidewharf Host · 已连接");
    // A state without a wording of its own is shown as it is after the prefix.
    EXPECT_EQ(tray_tooltip_for("something_new"), "Tidewharf Host · something_new");
}

TEST(TrayIcon, OneOfFourForEveryStateWord) {
    const struct {
        const char* state;
        const char* icon;
    } cases[] = {
        {"stopped", "io.tidewharf.Host-stopped"},
        {"starting", "io.tidewharf.Host-waiting"},
        {"remote_placeholder_ready", "io.tidewharf.Host-waiting"},
        {"waiting_for_connection", "io.tidewharf.Host-waiting"},
        {"waiting_for_pairing", "io.tidewharf.Host-waiting"},
        {"connected", "io.tidewharf.Host-connected"},
        {"warning", "io.tidewharf.Host-attention"},
        {"error", "io.tidewharf.Host-attention"},
        // A word the page greys is grey here too.
        {"something_new", "io.tidewharf.Host-stopped"},
        {"", "io.tidewharf.Host-stopped"},
    };
    for (const auto& c : cases) EXPECT_EQ(tray_icon_for(c.state), c.icon) << c.state;
}

// The icon switches when the state's colour does, once, and not while it
// stays: a status read every 3 s would otherwise send the panel a new icon
// each time.
TEST(TrayIcon, SwitchesOncePerChangeOfColour) {
    test::TempDir dir;
    test::RecordingApp app;
    manage_live_status(app, dir.path());
    start_live_status(app);
    // Eleven updates give five icon calls. The first "stopped" matches the starting icon and sends
    // nothing; "starting" switches to waiting and the next two states keep it; the second
    // "connected", "error" after "warning" and the last "stopped" are silent too.
    for (const char* state : {"stopped", "starting", "waiting_for_connection", "waiting_for_pairing", "connected",
                              "connected", "waiting_for_connection", "warning", "error", "stopped", "stopped"}) {
        bridge::AppStatus status;
        status.state = state;
        update_live_status(app, status);
    }
    std::vector<std::string> icons;
    // The log holds tooltip calls as well, and those change at other points than the icon does, so
    // only the icon lines are compared.
    for (const auto& line : app.log())
        if (line.starts_with("icon ")) icons.push_back(line);
    EXPECT_EQ(icons, (std::vector<std::string>{"icon io.tidewharf.Host-waiting", "icon io.tidewharf.Host-connected",
                                               "icon io.tidewharf.Host-waiting", "icon io.tidewharf.Host-attention",
                                               "icon io.tidewharf.Host-stopped"}));
}

TEST(LiveStatus, AStateFileChangeReachesThePageAndTheTrayButTheLogDoesNot) {
    LiveFixture f;
    f.bridge_runs();
    // Written before the run, so the first tooltip comes from the start-up read and no change
    // event is expected for it.
    f.write_status(false);
    f.run([&](desktop::HeadlessApp& app) {
        EXPECT_EQ(tooltip(app), "Tidewharf Host · 暂无连接");
        EXPECT_EQ(f.changes(), 0u);

        f.write_status(true);
        EXPECT_TRUE(eventually([&] { return tooltip(app) == "Tidewharf Host · 已连接"; }));
        EXPECT_GE(f.changes(), 1u);
        // The event carries null: it says that something changed, not what the new status is.
        EXPECT_EQ(f.events("bridge-state-changed").front(), Json(nullptr));

        const size_t before = f.changes();
        write_text(f.state_dir() / "bridge.log", "a line\n");
        // That nothing is sent can only be seen by waiting: 300 ms gives an unwanted event time to
        // arrive before the counts are compared.
        std::this_thread::sleep_for(300ms);
        EXPECT_EQ(f.changes(), before);
        app.lifecycle().exit(0);
    });
    // The window was shown: no notification.
    EXPECT_EQ(f.notified(), "");
}

TEST(LiveStatus, ABurstOfAHundredWritesGivesFewEventsAndEndsOnTheFinalState) {
    LiveFixture f;
    f.bridge_runs();
    f.write_status(false);
    f.run([&](desktop::HeadlessApp& app) {
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < 100; ++i) f.write_status(i % 2 == 1);  // ends connected
        // The limit below grows with the time the writes really took, so a slow machine does not
        // fail the test. For example, 120 ms of writes gives 120 / 50 = 2 by whole division, plus
        // 2, so at most 4 events.
        const auto took = std::chrono::steady_clock::now() - start;
        // Leaves time for the event held back after the last write, without which the tooltip
        // could still show an earlier state.
        std::this_thread::sleep_for(300ms);
        EXPECT_GE(f.changes(), 1u);
        // One at once, then one per 50 ms at most, and one after the last.
        EXPECT_LE(f.changes(), static_cast<size_t>(took / 50ms) + 2);
        EXPECT_EQ(tooltip(app), "Tidewharf Host · 已连接");
        app.lifecycle().exit(0);
    });
}

TEST(LiveStatus, AFolderThatDoesNotExistYetIsSeenWhenTheBridgeFirstWritesIt) {
    LiveFixture f;
    f.run([&](desktop::HeadlessApp& app) {
        EXPECT_EQ(tooltip(app), "Tidewharf Host · 已停止");
        // The service is marked as running before the status is written, so a read set off by the
        // new file already finds it listed.
        f.bridge_runs();
        fs::create_directories(f.state_dir());
        f.write_status(true);
        EXPECT_TRUE(eventually([&] { return tooltip(app) == "Tidewharf Host · 已连接"; }));
        EXPECT_GE(f.changes(), 1u);
        app.lifecycle().exit(0);
    });
}

TEST(LiveStatus, AHiddenWindowNotifiesEachPhoneChangeOnceAndNotAReconnectWithin2s) {
    LiveFixture f;
    f.bridge_runs();
    f.write_status(true);  // found at start-up: not announced
    f.run([&](desktop::HeadlessApp& app) {
        {
            auto ui = app.ui_lock();
            // Closing the window puts it out of sight while the app runs on, which is the
            // condition for notifications. The inner scope drops the UI lock before the waits
            // below, so other threads can take it meanwhile.
            ASSERT_TRUE(app.request_close().ok());
        }
        f.write_status(false);
        EXPECT_TRUE(eventually([&] { return f.notified() == "手机已断开连接\n"; }));

        f.write_status(true);
        // The phone is back for only 300 ms, short of the 2 s a change must last. The 2500 ms
        // sleep afterwards outlasts that period, so a notice for the brief return, or a second one
        // for the leave, would have been recorded by then.
        std::this_thread::sleep_for(300ms);
        f.write_status(false);
        std::this_thread::sleep_for(2500ms);
        EXPECT_EQ(f.notified(), "手机已断开连接\n");

        f.write_status(true);
        EXPECT_TRUE(eventually([&] { return f.notified() == "手机已断开连接\n手机已连接\n"; }));
        // The right text has already been seen once; this further wait catches a repeat of it.
        std::this_thread::sleep_for(300ms);
        EXPECT_EQ(f.notified(), "手机已断开连接\n手机已连接\n");
        app.lifecycle().exit(0);
    });
}

// The watch runs while the page is loaded or the bridge runs, and only then.
TEST(LiveStatus, TheWatchStopsWhenNeitherAPageNorARunningBridgeNeedsIt) {
    test::TempDir dir;
    test::RecordingApp app;
    manage_live_status(app, dir.path());

    start_live_status(app);
    // Starting sets the tooltip but no watch, since no page is loaded and the bridge is not
    // running.
    EXPECT_EQ(app.log(), (std::vector<std::string>{"tooltip Tidewharf Host · 已停止"}));

    app.page_loaded(true);
    app.page_loaded(false);
    bridge::AppStatus running;
    running.state = "waiting_for_connection";
    running.bridge = "running";
    update_live_status(app, running);
    // A default AppStatus stands for a stopped bridge. The expected log shows the page turning the
    // watch on and off, then the running status doing the same. The tray calls come before the
    // watch call in both updates.
    update_live_status(app, bridge::AppStatus{});
    EXPECT_EQ(app.log(), (std::vector<std::string>{"tooltip Tidewharf Host · 已停止", "watch state", "unwatch",
                                                   "tooltip Tidewharf Host · 暂无连接", "icon io.tidewharf.Host-waiting",
                                                   "watch state", "tooltip Tidewharf Host · 已停止",
                                                   "icon io.tidewharf.Host-stopped", "unwatch"}));
}

// The copy built without the push never watches; the tray and the phone
// notice follow the status the poll reads.
TEST(LiveStatus, WithThePushOffNothingWatchesAndTheTrayFollowsThePoll) {
    test::TempDir dir;
    test::RecordingApp app;
    manage_live_status(app, dir.path(), /*push=*/false);

    start_live_status(app);
    app.page_loaded(true);
    bridge::AppStatus running;
    running.state = "connected";
    running.bridge = "running";
    // The phone was not connected at the start, so this is a change, and the log ends with a check
    // posted 2000 ms ahead. No "watch state" line appears although a page is loaded and the bridge
    // runs.
    running.phone_connected = true;
    update_live_status(app, running);
    EXPECT_EQ(app.log(), (std::vector<std::string>{"tooltip Tidewharf Host · 已停止",
                                                   "tooltip Tidewharf Host · 已连接",
                                                   "icon io.tidewharf.Host-connected", "post after 2000 ms"}));
}

}  // namespace
}  // namespace tw::shell
