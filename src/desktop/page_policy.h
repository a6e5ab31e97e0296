#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "desktop/app.h"
#include "desktop/page_channel_protocol.h"
#include "os/result.h"

// What every backend's page obeys, whatever web view shows it: where our
// page comes from, what it may load, and what it asks of the application.
// Plain C++, so that the GTK backend and a Cocoa one share one copy.
namespace tw::desktop {

// Our page is served from this origin only; nothing else may load or call
// the host.
inline constexpr std::string_view page_scheme = "tidewharf";
inline constexpr std::string_view page_root = "tidewharf://app/";
// The embedded file served for `page_root` itself.
inline constexpr std::string_view page_entry = "index.html";

// Sent with every embedded file.
inline constexpr std::string_view page_content_security_policy =
    "default-src 'self'; img-src 'self' data:; object-src 'none'; base-uri 'none'; form-action 'none'";

// The page's background colour (`--bg-primary` of its stylesheet, as
// "#rrggbb"), which the window and the web view show until the page paints.
extern const std::string_view page_background;

// The most the host keeps of a page's state while its view is released.
inline constexpr std::size_t kept_state_limit = 256 * 1024;

// Whether `uri` is one of our page's own: the only ones that load, are
// served, and may call the host.
bool is_own_page(std::string_view uri);

// The embedded file one of our URIs names: no query or fragment, the entry
// document for the root. `uri` must be our own (`is_own_page`).
std::string asset_path_of(std::string_view uri);

struct PageHandlers {
    // A command from the page; `reply` answers it once, on the UI thread.
    std::function<void(const std::string& command, const Json& args, Reply reply)> invoke;
    // `window.show()` and `window.focus()` of the page channel; a WebDriver session
    // that asks for the page while there is no view shows the window too.
    std::function<Result<void>(PageWindowAction)> window_action;
    // The WebDriver session closed the page; the application should end.
    std::function<void()> closed_by_automation;
    // The page in the view finished loading.
    std::function<void()> loaded;
};

}  // namespace tw::desktop
