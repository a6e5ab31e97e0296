#pragma once

#include <functional>
#include <string>
#include <utility>

namespace tw::desktop {

enum class CloseDecision { allow, cancel };

// A top-level window showing the page. Every call happens on the UI thread.
// The label, the focus rule and the close handler are the same on every
// backend and live here; a backend implements the platform calls.
class Window {
public:
    explicit Window(std::string label) : m_label(std::move(label)) {}
    virtual ~Window() = default;
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    const std::string& label() const { return m_label; }
    virtual void show() = 0;
    virtual void hide() = 0;
    virtual bool is_visible() const = 0;

    // As on every desktop, a hidden window does not take the focus.
    void set_focus() {
        if (is_visible()) focus();
    }

    // Asked on every close request from the user or the window manager;
    // `cancel` keeps the window open. Without a handler the close goes ahead
    // (`Lifecycle::close_requested`).
    virtual void on_close_requested(std::function<CloseDecision(Window&)> handler) {
        m_close_handler = std::move(handler);
    }

protected:
    // Gives the focus to the window, which is visible.
    virtual void focus() = 0;

private:
    friend class Lifecycle;
    CloseDecision decide_close() { return m_close_handler ? m_close_handler(*this) : CloseDecision::allow; }

    std::string m_label;
    std::function<CloseDecision(Window&)> m_close_handler;
};

struct WindowConfig {
    std::string label;
    std::string title;
    std::string url;  // path of an embedded asset, e.g. "index.html"
    int width = 0;    // logical points
    int height = 0;
    bool centered = true;
    // Shown and focused as soon as it is created, else created hidden.
    bool visible = true;
};

}  // namespace tw::desktop
