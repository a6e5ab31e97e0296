#include <gtest/gtest.h>

#include "../support/recording_app.h"
#include "../support/temp_dir.h"
#include "shell/main_window.h"
#include "shell/setup.h"

namespace tw::shell {
namespace {

using test::RecordingApp;
using test::TempDir;

// Start-up with `setup` as the hook, on a backend that writes down what is
// asked of it; returns the hook's own outcome.
Result<void> start_up_with_setup(RecordingApp& app, const SetupOptions& options) {
    Result<void> outcome = fail("the setup hook did not run");
    ::testing::internal::CaptureStderr();
    (void)app.run(desktop::Context{main_window_config(options.start_minimized)}, [&](desktop::App& a) {
        outcome = setup(a, options);
        return outcome;
    });
    (void)::testing::internal::GetCapturedStderr();
    app.commands().workers().wait_idle();
    return outcome;
}

TEST(SetupHook, RefreshesThenHidesThenBuildsTheTrayThenFollowsTheStatusThenActsOnTheLaunchSettings) {
    RecordingApp app;
    const auto refresh = [](desktop::App& a) { static_cast<RecordingApp&>(a).note("runtime refresh"); };
    const auto live = [](desktop::App& a) { static_cast<RecordingApp&>(a).note("live status"); };
    const auto launch_settings = [](desktop::App& a) { static_cast<RecordingApp&>(a).note("launch settings"); };
    const auto update_schedule = [](desktop::App& a) { static_cast<RecordingApp&>(a).note("update schedule"); };
    ASSERT_TRUE(start_up_with_setup(app, SetupOptions{/*start_minimized=*/true, /*setup_completed=*/false, {},
                                                      refresh, live, launch_settings, update_schedule, {}, {}, {}})
                    .ok());
    // Created hidden, and the hook hides it again; the services start only
    // after the runtime refresh, on a runtime copy that stays, and once the
    // status is followed.
    EXPECT_EQ(app.log(), (std::vector<std::string>{"create window main", "runtime refresh", "close handler", "hide",
                                                   "tray", "live status", "launch settings", "update schedule",
                                                   "emit first-run"}));

    // A close request now hides the window and the application stays.
    app.clear_log();
    app.user_closes(*app.main_window());
    EXPECT_EQ(app.log(), (std::vector<std::string>{"hide"}));
    EXPECT_FALSE(app.lifecycle().exit_code());
}

TEST(SetupHook, WithoutAMainWindowOnlyTheTrayAndTheNotice) {
    RecordingApp app;
    ASSERT_TRUE(setup(app, SetupOptions{true, false, {}, {}, {}, {}, {}, {}, {}, {}}).ok());
    app.commands().workers().wait_idle();
    EXPECT_EQ(app.log(), (std::vector<std::string>{"tray", "emit first-run"}));
}

TEST(SetupHook, ATrayFailureIsTheHooksError) {
    RecordingApp app;
    app.tray_error = "cannot create the tray icon";
    const auto live = [](desktop::App& a) { static_cast<RecordingApp&>(a).note("live status"); };
    const auto launch_settings = [](desktop::App& a) { static_cast<RecordingApp&>(a).note("launch settings"); };
    auto result = start_up_with_setup(app, SetupOptions{false, true, {}, {}, live, launch_settings, {}, {}, {}, {}});
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), "cannot create the tray icon");
    EXPECT_EQ(app.log(), (std::vector<std::string>{"create window main", "show", "focus", "close handler", "tray"}));
}

// A copy started by an update's restart says it is up: the window
// application once its page has answered a command (at once when it starts
// hidden and loads no page), hostctl once its start-up is done.
TEST(SetupHook, ACopyStartedByAnUpdateConfirmsOnceItIsUp) {
    struct Case {
        const char* name;
        bool start_minimized;
        ConfirmWhen when;
        bool confirmed_after_setup;
    };
    const Case cases[] = {
        {"window shown", false, ConfirmWhen::first_answer, false},
        {"window hidden", true, ConfirmWhen::first_answer, true},
        {"hostctl", false, ConfirmWhen::start_up, true},
    };
    for (const auto& c : cases) {
        TempDir dir;
        const fs::path file = dir / "confirm";
        RecordingApp app;
        SetupOptions options{c.start_minimized, true, {}, {}, {}, {}, {}, {}, file, c.when};
        ASSERT_TRUE(start_up_with_setup(app, options).ok()) << c.name;
        EXPECT_EQ(fs::exists(file), c.confirmed_after_setup) << c.name;
        app.commands().invoke("get_config", Json::object(), [](Result<Json>) {});
        EXPECT_TRUE(fs::exists(file)) << c.name;
    }
}

// The variable is taken out of the environment children get, whatever it
// holds; only an absolute path is a file to confirm with.
TEST(UpdateConfirmation, IsTakenFromTheEnvironmentAndMustBeAbsolute) {
    const std::pair<std::optional<std::string>, std::optional<fs::path>> cases[] = {
        {std::nullopt, std::nullopt},
        {"/tmp/x/.app.update-confirm-1", fs::path("/tmp/x/.app.update-confirm-1")},
        {"relative/confirm", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [value, expected] : cases) {
        os::Environment env;
        env.set("PATH", "/usr/bin");
        if (value) env.set(update_confirm_variable, *value);
        EXPECT_EQ(take_update_confirmation(env), expected) << value.value_or("(unset)");
        EXPECT_FALSE(env.get(update_confirm_variable)) << value.value_or("(unset)");
        EXPECT_EQ(env.get("PATH"), "/usr/bin");
    }
}

}  // namespace
}  // namespace tw::shell
