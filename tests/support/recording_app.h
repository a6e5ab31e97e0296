#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "desktop/app.h"

namespace tw::test {

// A backend with nothing but the platform calls, each written down in order
// as it happens; start-up, the window policy and command dispatch are the
// App's and its units' own.
class RecordingApp final : public desktop::App {
public:
    class RecordingWindow final : public desktop::Window {
    public:
        RecordingWindow(RecordingApp& app, std::string label) : Window(std::move(label)), m_app(app) {}

        void show() override {
            m_visible = true;
            m_app.note("show");
        }
        void hide() override {
            m_visible = false;
            m_app.note("hide");
        }
        bool is_visible() const override { return m_visible; }
        void on_close_requested(std::function<desktop::CloseDecision(Window&)> handler) override {
            m_app.note("close handler");
            Window::on_close_requested(std::move(handler));
        }

    private:
        void focus() override { m_app.note("focus"); }

        RecordingApp& m_app;
        bool m_visible = false;
    };

    // What the event loop does; without one it returns 0 at once.
    using Loop = std::function<int(RecordingApp&)>;

    RecordingApp()
        : App([this](os::FolderWatch watch, std::function<void()> on_changes) {
              return monitor_folder(std::move(watch), std::move(on_changes));
          }) {}
    ~RecordingApp() override { commands().workers().wait_idle(); }

    void emit(std::string_view event, const Json&) override { note("emit " + std::string(event)); }
    void post_to_ui(std::function<void()> task, std::optional<std::chrono::milliseconds> delay) override {
        if (!delay) {
            task();
            return;
        }
        note("post after " + std::to_string(delay->count()) + " ms");
        std::lock_guard lock(m_mutex);
        delayed.push_back(std::move(task));
    }
    // Notes the parts that changed since the last look.
    void set_tray_look(const desktop::TrayLook& look) override {
        if (look.tooltip != tray_look.tooltip) note("tooltip " + look.tooltip);
        if (look.icon != tray_look.icon) note("icon " + look.icon);
        tray_look = look;
    }
    // The look the tray shows, set by the test for the tray it stands for.
    desktop::TrayLook tray_look;
    // The backend's page comes or goes.
    void page_loaded(bool present) { page_presence().set(present); }
    // What the running watch's monitor calls; empty without a watch.
    std::function<void()> folder_changes;
    // Tasks posted with a delay, run by the test when it likes.
    std::vector<std::function<void()>> delayed;

    Result<void> create_tray(const desktop::TraySpec&, desktop::TrayHandlers) override {
        note("tray");
        if (tray_error) return fail(*tray_error);
        return {};
    }

    // The user asks to close `window`, as the platform would report it.
    void user_closes(desktop::Window& window) { lifecycle().close_requested(window); }

    desktop::Window* main_window() override { return m_window.get(); }

    // The first-run notice writes from its own thread.
    void note(std::string what) {
        std::lock_guard lock(m_mutex);
        m_log.push_back(std::move(what));
    }
    std::vector<std::string> log() {
        std::lock_guard lock(m_mutex);
        return m_log;
    }
    void clear_log() {
        std::lock_guard lock(m_mutex);
        m_log.clear();
    }

    Loop loop;
    std::optional<std::string> window_error;
    std::optional<std::string> tray_error;

private:
    Result<desktop::Window*> create_main_window(const desktop::WindowConfig& config) override {
        note("create window " + config.label);
        if (window_error) return fail(*window_error);
        m_window = std::make_unique<RecordingWindow>(*this, config.label);
        return m_window.get();
    }
    // Notes the watch and its end; the test calls `folder_changes` as the
    // monitor would.
    class RecordingWatching final : public desktop::Watching {
    public:
        explicit RecordingWatching(RecordingApp& app) : m_app(app) {}
        ~RecordingWatching() override {
            m_app.note("unwatch");
            m_app.folder_changes = nullptr;
        }

    private:
        RecordingApp& m_app;
    };
    Result<std::unique_ptr<desktop::Watching>> monitor_folder(os::FolderWatch watch, std::function<void()> on_changes) {
        note("watch " + watch.watched().filename().string());
        folder_changes = std::move(on_changes);
        return std::unique_ptr<desktop::Watching>(std::make_unique<RecordingWatching>(*this));
    }
    int run_event_loop() override { return loop ? loop(*this) : 0; }
    void end_event_loop() override { note("end loop"); }

    std::unique_ptr<RecordingWindow> m_window;
    std::mutex m_mutex;
    std::vector<std::string> m_log;
};

}  // namespace tw::test
