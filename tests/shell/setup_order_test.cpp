#include <gtest/gtest.h>

#include "../support/recording_app.h"
#include "shell/main_window.h"
#include "shell/setup.h"

namespace tw::shell {
namespace {

using test::RecordingApp;

// Start-up with `setup` as the hook, on a backend that writes down what is
// asked of it; returns the hook's own outcome.
Result<void> start_up_with_setup(RecordingApp& app, const SetupOptions& options) {
    Result<void> outcome = fail("the setup hook did not run");
    app.set_setup_hook([&](desktop::App& a) {
        outcome = setup(a, options);
        return outcome;
    });
    ::testing::internal::CaptureStderr();
    (void)app.run(desktop::Context{main_window_config(options.start_minimized)});
    (void)::testing::internal::GetCapturedStderr();
    app.wait_background();
    return outcome;
}

TEST(SetupHook, RefreshesThenHidesThenBuildsTheTrayThenFollowsTheStatusThenActsOnTheLaunchSettings) {
    RecordingApp app;
    const auto refresh = [](desktop::App& a) { static_cast<RecordingApp&>(a).note("runtime refresh"); };
    const auto live = [](desktop::App& a) { static_cast<RecordingApp&>(a).note("live status"); };
    const auto launch_settings = [](desktop::App& a) { static_cast<RecordingApp&>(a).note("launch settings"); };
    const auto update_schedule = [](desktop::App& a) { static_cast<RecordingApp&>(a).note("update schedule"); };
    ASSERT_TRUE(start_up_with_setup(app, SetupOptions{/*start_minimized=*/true, /*setup_completed=*/false, {},
                                                      refresh, live, launch_settings, update_schedule, {}})
                    .ok());
    // Created hidden, and the hook hides it again; the services start only
    // after the runtime refresh, on a runtime copy that stays, and once the
    // status is followed.
    EXPECT_EQ(app.log(), (std::vector<std::string>{"create window main", "runtime refresh", "close handler", "hide",
                                                   "tray", "live status", "launch settings", "update schedule",
                                                   "emit first-run"}));

    // A close request now hides the window and the application stays.
    app.clear_log();
    app.user_closes(*app.window(main_window_label));
    EXPECT_EQ(app.log(), (std::vector<std::string>{"hide"}));
    EXPECT_FALSE(app.exit_code());
}

TEST(SetupHook, WithoutAMainWindowOnlyTheTrayAndTheNotice) {
    RecordingApp app;
    ASSERT_TRUE(setup(app, SetupOptions{true, false, {}, {}, {}, {}, {}, {}}).ok());
    app.wait_background();
    EXPECT_EQ(app.log(), (std::vector<std::string>{"tray", "emit first-run"}));
}

TEST(SetupHook, ATrayFailureIsTheHooksError) {
    RecordingApp app;
    app.tray_error = "cannot create the tray icon";
    const auto live = [](desktop::App& a) { static_cast<RecordingApp&>(a).note("live status"); };
    const auto launch_settings = [](desktop::App& a) { static_cast<RecordingApp&>(a).note("launch settings"); };
    auto result = start_up_with_setup(app, SetupOptions{false, true, {}, {}, live, launch_settings, {}, {}});
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), "cannot create the tray icon");
    EXPECT_EQ(app.log(), (std::vector<std::string>{"create window main", "show", "focus", "close handler", "tray"}));
}

}  // namespace
}  // namespace tw::shell
