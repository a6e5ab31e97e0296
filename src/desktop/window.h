#pragma once

#include <functional>
#include <string>

#include "os/result.h"

namespace tw::desktop {

enum class CloseDecision { allow, cancel };

// A top-level window showing the page. Every call happens on the UI thread.
class Window {
public:
    virtual ~Window() = default;

    virtual const std::string& label() const = 0;
    virtual Result<void> show() = 0;
    virtual Result<void> hide() = 0;
    virtual Result<void> set_focus() = 0;
    virtual bool is_visible() const = 0;

    // Asked on every close request from the user or the window manager;
    // `cancel` keeps the window open. Without a handler the close goes ahead.
    virtual void on_close_requested(std::function<CloseDecision(Window&)> handler) = 0;
};

struct WindowConfig {
    std::string label;
    std::string title;
    std::string url;  // path of an embedded asset, e.g. "index.html"
    int width = 0;    // logical points
    int height = 0;
    bool centered = true;
};

}  // namespace tw::desktop
