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
std::pair<int, std::string> run_capturing(RecordingApp& app, const Context& context) {
    ::testing::internal::CaptureStderr();
    const int status = app.run(context);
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
        app.set_setup_hook([&](App& a) -> Result<void> {
            app.note("hook");
            sealed_in_hook = a.commands().sealed();
            visible_in_hook = a.window("main")->is_visible();
            return {};
        });
        app.loop = [&](RecordingApp& a) {
            a.note("loop");
            sealed_in_loop = a.commands().sealed();
            return 7;
        };
        const auto [status, errors] = run_capturing(app, context_for("main", c.visible));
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
        app.set_setup_hook([&](App&) -> Result<void> {
            app.note("hook");
            if (c.hook_error) return fail(*c.hook_error);
            return {};
        });
        app.loop = [](RecordingApp& a) {
            a.note("loop");
            return 0;
        };
        const auto [status, errors] = run_capturing(app, context_for("main"));
        EXPECT_EQ(status, 1) << c.why;
        EXPECT_EQ(errors, c.stderr_text) << c.why;
        EXPECT_EQ(app.log(), c.expected) << c.why;
    }
}

TEST(AppStartUp, ASetupHookFailureStillSealsTheCommandTable) {
    RecordingApp app;
    app.set_setup_hook([](App&) -> Result<void> { return fail("no tray"); });
    (void)run_capturing(app, context_for("main"));
    EXPECT_TRUE(app.commands().sealed());
}

TEST(AppWindows, FoundByTheLabelTheyWereCreatedWith) {
    RecordingApp app;
    EXPECT_EQ(app.window("main"), nullptr) << "no window before start-up";
    std::optional<Window*> found;
    std::optional<Window*> other;
    app.loop = [&](RecordingApp& a) {
        found = a.window("settings");
        other = a.window("main");
        return 0;
    };
    ASSERT_EQ(run_capturing(app, context_for("settings")).first, 0);
    ASSERT_TRUE(found && *found);
    EXPECT_EQ((*found)->label(), "settings");
    EXPECT_EQ(other, std::optional<Window*>(nullptr));
    EXPECT_EQ(app.window("settings"), *found);
    EXPECT_EQ(app.window(""), nullptr);
}

TEST(AppWindows, AHiddenWindowDoesNotTakeTheFocus) {
    RecordingApp app;
    app.loop = [](RecordingApp& a) {
        auto* window = a.window("main");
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
            auto* window = a.window("main");
            if (c.decide) window->on_close_requested(c.decide);
            a.clear_log();
            a.user_closes(*window);
            visible_after = window->is_visible();
            return a.exit_code().value_or(-1);
        };
        const int status = run_capturing(app, context_for("main")).first;
        EXPECT_EQ(app.log(), c.expected) << c.handler;
        EXPECT_EQ(app.exit_code(), c.exit_code) << c.handler;
        EXPECT_EQ(status, c.exit_code.value_or(-1)) << c.handler;
        EXPECT_EQ(visible_after, c.expected.empty()) << c.handler;
    }
}

TEST(AppExit, RecordsTheStatusAndAsksTheLoopToEnd) {
    RecordingApp app;
    EXPECT_FALSE(app.exit_code());
    app.exit(3);
    EXPECT_EQ(app.exit_code(), 3);
    EXPECT_EQ(app.log(), (Log{"end loop"}));
}

}  // namespace
}  // namespace tw::desktop
