/*
 * Drives the tray menu, the tray icon and the window's close request on a headless application,
 * and checks what reaches the page. The harness keeps an ordered record of name and payload pairs,
 * in which window state changes and events stand side by side, so one comparison proves both what
 * happened and in which order. Tests that need a hidden window first close it and empty the
 * record, so that what remains comes from their own step. The service items are tried with
 * routines that block, which shows that the menu handler does not wait for them.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "harness.h"
#include "shell/commands.h"
#include "shell/tray.h"

namespace tw::shell {
namespace {

using desktop::PointerButton;
using desktop::PointerState;
using test::call;
using test::ShellHarness;
using test::window_state;
using test::write_text;

// GoogleTest builds a new fixture for each test, but a test that loops over cases runs the same
// harness several times, so each case has to empty the record for itself.
class TrayAndWindow : public ::testing::Test {
protected:
    // The harness member exists before this body runs, so the config is on disk before a test
    // starts the shell.
    TrayAndWindow() { write_text(h.config_file(), R"({"setup_completed": true})"); }

    // Hides the window, then runs `step` with a clean record.
    void from_hidden(std::function<void(desktop::HeadlessApp&)> step) {
        // A failed ASSERT leaves only this lambda: the step is then skipped, but the calling test
        // goes on to its own checks.
        h.run([&](desktop::HeadlessApp& app) {
            ASSERT_TRUE(app.request_close().ok());
            // Hiding the window is itself recorded, so the record is emptied only after the close.
            h.clear_record();
            step(app);
        });
    }

    ShellHarness h;
};

TEST_F(TrayAndWindow, CloseHidesTheWindowAndKeepsTheProcess) {
    h.run([&](desktop::HeadlessApp& app) {
        ASSERT_TRUE(app.request_close().ok());
        EXPECT_FALSE(app.main_window()->is_visible());
        EXPECT_FALSE(app.lifecycle().exit_code());
    });
    // The first flag of window_state is visibility and the second is focus; a hidden window has
    // neither.
    EXPECT_EQ(h.record().back().second, window_state(false, false));
}

TEST_F(TrayAndWindow, ShowAndOpenLogsBringTheWindowBackThenSendOnlyTheirEvent) {
    struct Case {
        const char* item;
        std::vector<std::string> events;
    };
    for (const auto& c : {Case{"show", {}}, Case{"open_logs", {"show-logs"}}}) {
        from_hidden([&](desktop::HeadlessApp& app) { ASSERT_TRUE(app.choose_tray_item(c.item).ok()); });
        const auto record = h.record();
        // Two window states come first, shown and then focused, so "show" leaves 2 entries and
        // "open_logs" leaves 3.
        ASSERT_EQ(record.size(), 2 + c.events.size()) << c.item;
        EXPECT_EQ(record[0].second, window_state(true, false));
        EXPECT_EQ(record[1].second, window_state(true, true));
        for (size_t i = 0; i < c.events.size(); ++i) {
            EXPECT_EQ(record[2 + i].first, c.events[i]);
            EXPECT_TRUE(record[2 + i].second.is_null());
        }
    }
}

TEST_F(TrayAndWindow, ShowQrEmitsOneShowQrAfterTheWindowIsVisible) {
    from_hidden([&](desktop::HeadlessApp& app) { ASSERT_TRUE(app.choose_tray_item("show_qr").ok()); });
    const auto record = h.record();
    // The exact size is what rules out a second show-qr.
    ASSERT_EQ(record.size(), 3u);
    EXPECT_EQ(record[1].second, window_state(true, true));
    EXPECT_EQ(record[2].first, "show-qr");
    EXPECT_TRUE(record[2].second.is_null());
}

TEST_F(TrayAndWindow, OnlyALeftButtonReleaseShowsTheWindow) {
    struct Case {
        PointerButton button;
        PointerState state;
        bool shows;
    };
    // A click arrives as a press and then a release; acting on the release alone shows the window
    // once per click.
    for (const auto& c : {Case{PointerButton::left, PointerState::down, false},
                          Case{PointerButton::right, PointerState::up, false},
                          Case{PointerButton::right, PointerState::down, false},
                          Case{PointerButton::middle, PointerState::up, false},
                          Case{PointerButton::left, PointerState::up, true}}) {
        // Read inside the step, while the application runs; the false start value makes a run that
        // got no further count as not shown.
        bool visible = false;
        from_hidden([&](desktop::HeadlessApp& app) {
            ASSERT_TRUE(app.tray_pointer({c.button, c.state}).ok());
            visible = app.main_window()->is_visible();
        });
        EXPECT_EQ(visible, c.shows);
    }
}

TEST_F(TrayAndWindow, UnknownItemDoesNothing) {
    from_hidden([&](desktop::HeadlessApp& app) {
        ASSERT_TRUE(app.choose_tray_item("no_such_item").ok());
        EXPECT_FALSE(app.lifecycle().exit_code());
    });
    // The helper emptied the record after hiding the window, so even a stray window state would
    // show here.
    EXPECT_TRUE(h.record().empty());
}

// The page command takes the same course as the tray's show_qr item, and answers with null.
TEST_F(TrayAndWindow, ShowMainWindowShowsFocusesAndEmitsShowQr) {
    from_hidden([&](desktop::HeadlessApp& app) {
        auto result = call(app, "show_main_window");
        ASSERT_TRUE(result.ok()) << result.error();
        EXPECT_TRUE(result->is_null());
    });
    const auto record = h.record();
    ASSERT_EQ(record.size(), 3u);
    EXPECT_EQ(record[1].second, window_state(true, true));
    EXPECT_EQ(record[2].first, "show-qr");
}

TEST(ShowMainWindow, FailsWithoutAMainWindow) {
    // The application is built but not run, so no main window has been created.
    desktop::HeadlessApp app({}, {});
    auto result = show_main_window(app, {});
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), "main window not found");
}

TEST_F(TrayAndWindow, ServiceItemsRunTheirRoutinesOnWorkersAndReturnAtOnce) {
    std::mutex mutex;
    std::condition_variable changed;
    bool released = false;
    std::vector<std::string> calls;
    const auto ui_thread = std::this_thread::get_id();
    bool ran_on_ui_thread = false;
    const auto blocking_call = [&](std::string name) {
        return [&, name](desktop::App&) {
            std::unique_lock lock(mutex);
            // Accumulated with |=, so one routine on the wrong thread is enough to fail the test,
            // whatever the others do.
            ran_on_ui_thread |= std::this_thread::get_id() == ui_thread;
            calls.push_back(name);
            changed.notify_all();
            changed.wait(lock, [&] { return released; });
            return Failures{};
        };
    };
    const ServiceControl services{blocking_call("start_all"), blocking_call("stop_all"),
                                  blocking_call("restart_bridge")};
    h.run([&](desktop::HeadlessApp& app) {
        // Each routine blocks until released, so the menu handler returning
        // proves it did not wait for the work.
        for (const char* item : {"start", "stop", "restart_bridge"}) on_tray_menu(app, services, item);
        std::unique_lock lock(mutex);
        // All three must be blocked at the same time to get past this wait; if the routines ran
        // one after another, the count would stay at 1 and the test would hang.
        changed.wait(lock, [&] { return calls.size() == 3; });
        released = true;
        changed.notify_all();
    });
    // Workers may start in any order, so the names are sorted. Each routine adds its name before
    // it blocks, and the step waited for all three, so the list no longer changes here.
    std::sort(calls.begin(), calls.end());
    EXPECT_EQ(calls, (std::vector<std::string>{"restart_bridge", "start_all", "stop_all"}));
    EXPECT_FALSE(ran_on_ui_thread);
}

}  // namespace
}  // namespace tw::shell
