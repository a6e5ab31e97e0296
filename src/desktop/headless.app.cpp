#include "desktop/headless.app.h"

#include <iostream>

namespace tw::desktop {

class HeadlessWindow final : public Window {
public:
    HeadlessWindow(HeadlessApp& app, std::string label) : m_app(app), m_label(std::move(label)) {}

    const std::string& label() const override { return m_label; }

    Result<void> show() override {
        m_visible = true;
        m_app.window_changed(*this);
        return {};
    }

    Result<void> hide() override {
        m_visible = false;
        m_focused = false;
        m_app.window_changed(*this);
        return {};
    }

    Result<void> set_focus() override {
        // Like a desktop window manager: a hidden window cannot take focus.
        if (m_visible) m_focused = true;
        m_app.window_changed(*this);
        return {};
    }

    bool is_visible() const override { return m_visible; }
    bool is_focused() const { return m_focused; }

    void on_close_requested(std::function<CloseDecision(Window&)> handler) override {
        m_close_handler = std::move(handler);
    }

    CloseDecision request_close() {
        return m_close_handler ? m_close_handler(*this) : CloseDecision::allow;
    }

private:
    HeadlessApp& m_app;
    std::string m_label;
    bool m_visible = false;
    bool m_focused = false;
    std::function<CloseDecision(Window&)> m_close_handler;
};

HeadlessApp::HeadlessApp(Sink sink, Loop loop, WorkerPool::StartThread start_worker)
    : App(std::move(start_worker)), m_sink(std::move(sink)), m_loop(std::move(loop)) {}

HeadlessApp::~HeadlessApp() { wait_background(); }

int HeadlessApp::run(const Context& context) {
    {
        auto lock = ui_lock();
        m_main = std::make_unique<HeadlessWindow>(*this, context.main_window.label);
        (void)m_main->show();
        (void)m_main->set_focus();
        if (auto setup = run_setup_hook(); !setup) {
            std::cerr << "start-up failed: " << setup.error() << '\n';
            return 1;
        }
    }
    return m_loop ? m_loop(*this) : 0;
}

Window* HeadlessApp::window(std::string_view label) {
    return m_main && m_main->label() == label ? m_main.get() : nullptr;
}

void HeadlessApp::emit(std::string_view event, const Json& payload) {
    std::lock_guard lock(m_sink_mutex);
    if (m_sink.on_event) m_sink.on_event(event, payload);
}

void HeadlessApp::post_to_ui(std::function<void()> task) {
    auto lock = ui_lock();
    task();
}

Result<void> HeadlessApp::create_tray(const TraySpec& spec, TrayHandlers handlers) {
    m_tray = spec;
    m_tray_handlers = std::move(handlers);
    return {};
}

void HeadlessApp::exit(int code) { m_exit_code = code; }

void HeadlessApp::restart() {
    m_restart_requested = true;
    m_exit_code = 0;
}

std::optional<int> HeadlessApp::exit_code() const {
    const int code = m_exit_code;
    if (code < 0) return std::nullopt;
    return code;
}

Result<void> HeadlessApp::choose_tray_item(const std::string& id) {
    if (!m_tray) return fail("no tray icon");
    if (m_tray_handlers.on_menu) m_tray_handlers.on_menu(*this, id);
    return {};
}

Result<void> HeadlessApp::tray_pointer(PointerEvent event) {
    if (!m_tray) return fail("no tray icon");
    if (m_tray_handlers.on_pointer) m_tray_handlers.on_pointer(*this, event);
    return {};
}

Result<void> HeadlessApp::request_close(std::string_view label) {
    auto* win = static_cast<HeadlessWindow*>(window(label));
    if (!win) return fail("no window labelled " + std::string(label));
    if (win->request_close() == CloseDecision::allow) {
        // The last window closed: the application ends, as on the desktop.
        (void)win->hide();
        exit(0);
    }
    return {};
}

void HeadlessApp::window_changed(const HeadlessWindow& window) {
    const std::pair state{window.is_visible(), window.is_focused()};
    std::lock_guard lock(m_sink_mutex);
    if (m_window_state == state) return;
    m_window_state = state;
    if (m_sink.on_window_state) m_sink.on_window_state(state.first, state.second);
}

}  // namespace tw::desktop
