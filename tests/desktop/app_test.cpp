#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "../support/recording_app.h"

namespace tw::desktop {
namespace {

using test::RecordingApp;
using Log = std::vector<std::string>;

Context context_for(std::string label, bool visible = true) {
    WindowConfig config;
    config.label = std::move(label);
    config.url = "index.html";
    config.visible = visible;
    return Context{config};
}

// Runs start-up; returns the status and what went to standard error.
std::pair<int, std::string> run_capturing(RecordingApp& app, const Context& context,
                                          const SetupHook& hook = nullptr) {
    ::testing::internal::CaptureStderr();
    const int status = app.run(context, hook);
    return {status, ::testing::internal::GetCapturedStderr()};
}

TEST(AppStartUp, CreatesTheWindowShowsOrKeepsItHiddenRunsTheHookThenTheLoop) {
    struct Case {
        bool visible;
        Log expected;
    };
    for (const auto& c : {
             Case{true, {"create window main", "show", "focus", "hook", "loop"}},
             Case{false, {"create window main", "hook", "loop"}},
         }) {
        RecordingApp app;
        bool sealed_in_hook = true;
        bool sealed_in_loop = false;
        bool visible_in_hook = !c.visible;
        const SetupHook hook = [&](App& a) -> Result<void> {
            app.note("hook");
            sealed_in_hook = a.commands().table().sealed();
            visible_in_hook = a.main_window()->is_visible();
            return {};
        };
        app.loop = [&](RecordingApp& a) {
            a.note("loop");
            sealed_in_loop = a.commands().table().sealed();
            return 7;
        };
        const auto [status, errors] = run_capturing(app, context_for("main", c.visible), hook);
        EXPECT_EQ(status, 7) << "the loop's status";
        EXPECT_EQ(errors, "");
        EXPECT_EQ(app.log(), c.expected) << "visible: " << c.visible;
        EXPECT_EQ(visible_in_hook, c.visible);
        EXPECT_FALSE(sealed_in_hook) << "the hook may still add commands";
        EXPECT_TRUE(sealed_in_loop);
    }
}

TEST(AppStartUp, AFailedStepIsReportedWithStatusOneAndTheLoopNeverRuns) {
    struct Case {
        const char* why;
        std::optional<std::string> window_error;
        std::optional<std::string> hook_error;
        std::string stderr_text;
        Log expected;
    };
    for (const auto& c : {
             Case{"the hook fails", std::nullopt, "cannot create the tray icon",
                  "tidewharf-host: start-up failed: cannot create the tray icon\n",
                  {"create window main", "show", "focus", "hook"}},
             Case{"the window cannot be made", "cannot register the page's message handler", std::nullopt,
                  "tidewharf-host: cannot register the page's message handler\n", {"create window main"}},
         }) {
        RecordingApp app;
        app.window_error = c.window_error;
        const SetupHook hook = [&](App&) -> Result<void> {
            app.note("hook");
            if (c.hook_error) return fail(*c.hook_error);
            return {};
        };
        app.loop = [](RecordingApp& a) {
            a.note("loop");
            return 0;
        };
        const auto [status, errors] = run_capturing(app, context_for("main"), hook);
        EXPECT_EQ(status, 1) << c.why;
        EXPECT_EQ(errors, c.stderr_text) << c.why;
        EXPECT_EQ(app.log(), c.expected) << c.why;
    }
}

TEST(AppStartUp, ASetupHookFailureStillSealsTheCommandTable) {
    RecordingApp app;
    (void)run_capturing(app, context_for("main"), [](App&) -> Result<void> { return fail("no tray"); });
    EXPECT_TRUE(app.commands().table().sealed());
}

TEST(AppWindows, TheMainWindowIsTheOneStartUpCreatedWithItsLabel) {
    RecordingApp app;
    EXPECT_EQ(app.main_window(), nullptr) << "no window before start-up";
    std::optional<Window*> in_hook;
    std::optional<Window*> in_loop;
    const SetupHook hook = [&](App& a) -> Result<void> {
        in_hook = a.main_window();
        return {};
    };
    app.loop = [&](RecordingApp& a) {
        in_loop = a.main_window();
        return 0;
    };
    ASSERT_EQ(run_capturing(app, context_for("settings"), hook).first, 0);
    ASSERT_TRUE(in_hook && *in_hook);
    EXPECT_EQ((*in_hook)->label(), "settings");
    EXPECT_EQ(in_loop, in_hook);
    EXPECT_EQ(app.main_window(), *in_hook) << "kept after the loop";
}

TEST(AppWindows, AHiddenWindowDoesNotTakeTheFocus) {
    RecordingApp app;
    app.loop = [](RecordingApp& a) {
        auto* window = a.main_window();
        a.clear_log();
        window->set_focus();
        window->show();
        window->set_focus();
        return 0;
    };
    ASSERT_EQ(run_capturing(app, context_for("main", /*visible=*/false)).first, 0);
    EXPECT_EQ(app.log(), (Log{"show", "focus"}));
}

TEST(AppWindows, ACloseRequestAsksTheHandlerThenHidesAndEndsTheApplication) {
    struct Case {
        const char* handler;
        std::function<CloseDecision(Window&)> decide;
        Log expected;
        std::optional<int> exit_code;
    };
    const auto close_to_hide = [](Window& w) {
        w.hide();
        return CloseDecision::cancel;
    };
    for (const auto& c : {
             Case{"none", nullptr, {"hide", "end loop"}, 0},
             Case{"allows", [](Window&) { return CloseDecision::allow; }, {"hide", "end loop"}, 0},
             Case{"keeps it", [](Window&) { return CloseDecision::cancel; }, {}, std::nullopt},
             Case{"close-to-hide", close_to_hide, {"hide"}, std::nullopt},
         }) {
        RecordingApp app;
        bool visible_after = true;
        app.loop = [&](RecordingApp& a) {
            auto* window = a.main_window();
            if (c.decide) window->on_close_requested(c.decide);
            a.clear_log();
            a.user_closes(*window);
            visible_after = window->is_visible();
            return a.lifecycle().exit_code().value_or(-1);
        };
        const int status = run_capturing(app, context_for("main")).first;
        EXPECT_EQ(app.log(), c.expected) << c.handler;
        EXPECT_EQ(app.lifecycle().exit_code(), c.exit_code) << c.handler;
        EXPECT_EQ(status, c.exit_code.value_or(-1)) << c.handler;
        EXPECT_EQ(visible_after, c.expected.empty()) << c.handler;
    }
}

TEST(AppExit, RecordsTheStatusAndAsksTheLoopToEnd) {
    RecordingApp app;
    EXPECT_FALSE(app.lifecycle().exit_code());
    app.lifecycle().exit(3);
    EXPECT_EQ(app.lifecycle().exit_code(), 3);
    EXPECT_EQ(app.log(), (Log{"end loop"}));
}

}  // namespace
}  // namespace tw::desktop
