#include <gtest/gtest.h>

#include "shell/setup.h"

namespace tw::shell {
namespace {

// A shell that writes down what the setup hook asks of it, in order.
class RecordingApp final : public desktop::App {
public:
    class RecordingWindow final : public desktop::Window {
    public:
        explicit RecordingWindow(RecordingApp& app) : m_app(app) {}
        const std::string& label() const override { return m_label; }
        Result<void> show() override { return note("show"); }
        Result<void> hide() override { return note("hide"); }
        Result<void> set_focus() override { return note("focus"); }
        bool is_visible() const override { return true; }
        void on_close_requested(std::function<desktop::CloseDecision(Window&)> handler) override {
            (void)note("close handler");
            m_close = std::move(handler);
        }
        std::function<desktop::CloseDecision(Window&)> m_close;

    private:
        Result<void> note(const char* what) {
            m_app.note(what);
            return {};
        }
        std::string m_label = "main";
        RecordingApp& m_app;
    };

    ~RecordingApp() override { wait_background(); }

    int run(const desktop::Context&) override { return 0; }
    desktop::Window* window(std::string_view label) override {
        return has_window && label == "main" ? &m_window : nullptr;
    }
    void emit(std::string_view event, const Json&) override { note("emit " + std::string(event)); }
    void post_to_ui(std::function<void()> task) override { task(); }
    Result<void> create_tray(const desktop::TraySpec&, desktop::TrayHandlers) override {
        note("tray");
        if (tray_error) return fail(*tray_error);
        return {};
    }
    void exit(int) override {}
    void restart() override {}

    // The first-run notice writes from its own thread.
    void note(std::string what) {
        std::lock_guard lock(m_mutex);
        log.push_back(std::move(what));
    }

    std::mutex m_mutex;
    std::vector<std::string> log;
    bool has_window = true;
    std::optional<std::string> tray_error;
    RecordingWindow m_window{*this};
};

TEST(SetupHook, RefreshesThenInstallsCloseToHideThenHidesThenBuildsTheTray) {
    RecordingApp app;
    const auto refresh = [](desktop::App& a) { static_cast<RecordingApp&>(a).note("runtime refresh"); };
    ASSERT_TRUE(setup(app, SetupOptions{/*start_minimized=*/true, /*setup_completed=*/false, {}, refresh}).ok());
    app.wait_background();
    EXPECT_EQ(app.log,
              (std::vector<std::string>{"runtime refresh", "close handler", "hide", "tray", "emit first-run"}));

    // The handler it installed hides and keeps the window.
    app.log.clear();
    EXPECT_EQ(app.m_window.m_close(app.m_window), desktop::CloseDecision::cancel);
    EXPECT_EQ(app.log, (std::vector<std::string>{"hide"}));
}

TEST(SetupHook, WithoutAMainWindowOnlyTheTrayAndTheNotice) {
    RecordingApp app;
    app.has_window = false;
    ASSERT_TRUE(setup(app, SetupOptions{true, false, {}, {}}).ok());
    app.wait_background();
    EXPECT_EQ(app.log, (std::vector<std::string>{"tray", "emit first-run"}));
}

TEST(SetupHook, ATrayFailureIsTheHooksError) {
    RecordingApp app;
    app.tray_error = "cannot create the tray icon";
    auto result = setup(app, SetupOptions{false, true, {}, {}});
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), "cannot create the tray icon");
    EXPECT_EQ(app.log, (std::vector<std::string>{"close handler", "tray"}));
}

}  // namespace
}  // namespace tw::shell
