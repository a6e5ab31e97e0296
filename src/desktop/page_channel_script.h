#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tw::desktop {

// The name of the reply-capable message handler the page channel posts to
// (`window.webkit.messageHandlers.<name>`, the same on WebKitGTK and WKWebView).
inline constexpr std::string_view page_channel_handler_name = "tidewharf";

// The page channel's script, injected into our page's top frame at document
// start. It defines `window.__TIDEWHARF__` with `invoke(command, args = {})`,
// `listen(event, handler)`, `window.show()` / `window.focus()`,
// `keep(provider)`, which names the function whose answer the host keeps
// while the view is released, and `restored`, the frozen value the page's
// predecessor kept (`restored_json`, JSON text), else undefined. Every
// message it posts carries `token`, which the host checks: a script that
// does not go through the page channel of our own page cannot call the host.
std::string page_channel_script(std::string_view token, const std::optional<std::string>& restored_json = std::nullopt);

// The body of the function the shell calls with the arguments `event` (a
// string), `payload` (JSON text) and `held` (1: the host held the event while
// the page was away, and the page channel keeps it until the page first
// listens; else 0) to deliver one event to the page.
inline constexpr std::string_view page_channel_dispatch_body =
    "const channel = window.__TIDEWHARF__;\n"
    "if (channel) channel.__dispatch(event, payload, held === 1);\n";

// Evaluated in the page just before its view is released: the answer of the
// provider the page gave `keep`, as JSON text, or null.
inline constexpr std::string_view page_channel_snapshot_script =
    "window.__TIDEWHARF__ ? window.__TIDEWHARF__.__snapshot() : null";

// Messages from the page channel, by their `kind` member.
inline constexpr std::string_view page_message_kind_invoke = "invoke";
inline constexpr std::string_view page_message_kind_show = "window.show";
inline constexpr std::string_view page_message_kind_focus = "window.focus";

// A fresh random token for one run of the application.
std::string make_page_channel_token();

}  // namespace tw::desktop
