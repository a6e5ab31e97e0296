#include "desktop/headless.app.h"

namespace tw::desktop {

class HeadlessWindow final : public Window {
public:
    HeadlessWindow(HeadlessApp& app, std::string label) : Window(std::move(label)), m_app(app) {}

    void show() override {
        m_visible = true;
        m_app.window_changed(*this);
    }

    void hide() override {
        m_visible = false;
        m_focused = false;
        m_app.window_changed(*this);
    }

    bool is_visible() const override { return m_visible; }
    bool is_focused() const { return m_focused; }

private:
    void focus() override {
        m_focused = true;
        m_app.window_changed(*this);
    }

    HeadlessApp& m_app;
    bool m_visible = false;
    bool m_focused = false;
};

HeadlessApp::HeadlessApp(Sink sink, Loop loop, WorkerPool::StartThread start_worker)
    : App(std::move(start_worker)), m_sink(std::move(sink)), m_loop(std::move(loop)) {}

HeadlessApp::~HeadlessApp() { wait_background(); }

Result<std::unique_ptr<Window>> HeadlessApp::create_main_window(const WindowConfig& config) {
    return std::unique_ptr<Window>(std::make_unique<HeadlessWindow>(*this, config.label));
}

int HeadlessApp::run_event_loop() { return m_loop ? m_loop(*this) : 0; }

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
    auto* win = window(label);
    if (!win) return fail("no window labelled " + std::string(label));
    close_requested(*win);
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
