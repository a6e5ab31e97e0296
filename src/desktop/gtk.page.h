#pragma once

#include <webkit2/webkit2.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/app.h"
#include "desktop/gtk.app.h"
#include "desktop/page_channel_protocol.h"
#include "os/result.h"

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

// The page's background colour (`--bg-primary` of its stylesheet), which
// the window and the web view show until the page paints.
inline constexpr std::string_view page_background = "#" TW_PAGE_BACKGROUND_HEX;

// The most the host keeps of a page's state while its view is released.
inline constexpr std::size_t kept_state_limit = 256 * 1024;

struct PageHandlers {
    // A command from the page; `reply` answers it once, on the UI thread.
    std::function<void(const std::string& command, const Json& args, Reply reply)> invoke;
    // `window.show()` and `window.focus()` of the bridge; a WebDriver session
    // that asks for the page while there is no view shows the window too.
    std::function<Result<void>(PageWindowAction)> window_action;
    // The WebDriver session closed the page; the application should end.
    std::function<void()> closed_by_automation;
    // The page in the view finished loading.
    std::function<void()> loaded;
};

// The embedded page with its bridge and its rules: only our scheme loads, no
// new windows, messages accepted only from the bridge of our own page. The
// web view comes and goes: `open` makes it, `close` ends it and with it the
// web process; the web context, owner of the network process, goes with the
// view too, except under automation, where the WebDriver session is bound
// to the context.
class Page {
public:
    static Result<std::unique_ptr<Page>> create(Automation automation, PageHandlers handlers);
    ~Page();
    Page(const Page&) = delete;
    Page& operator=(const Page&) = delete;

    // Makes the web view and loads `asset_path` in it; the bridge offers the
    // page `restored_json` (JSON text) as `restored`. Returns the view's
    // widget, for the window to hold. The page must not be open.
    GtkWidget* open(std::string_view asset_path, const std::optional<std::string>& restored_json);
    // Destroys the view: its web process ends. Calls still waiting for their
    // answers are answered into the void.
    void close();

    // Asks the open page for the state it keeps (the answer of the provider
    // it gave the bridge's `keep`) and calls `done` with it: JSON text of at
    // most `kept_state_limit` bytes, or nothing. Not called once the view is
    // closed.
    void take_kept_state(std::function<void(std::optional<std::string>)> done);

    // Delivers an event to the page's listeners; `payload_json` reaches the
    // page as a string argument and is parsed there, never run as script.
    // `held`: the host held the event while the page was away; the bridge
    // keeps it until the page first listens for it.
    void dispatch(std::string_view event, const std::string& payload_json, bool held);

private:
    Page(PageHandlers handlers, Automation automation);

    static void serve_asset(WebKitURISchemeRequest* request, gpointer self);
    static gboolean decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                                  WebKitPolicyDecisionType type, gpointer self);
    static gboolean on_message(WebKitUserContentManager* manager, JSCValue* value,
                               WebKitScriptMessageReply* reply, gpointer self);
    static void on_automation_started(WebKitWebContext* context, WebKitAutomationSession* session,
                                      gpointer self);
    static WebKitWebView* on_automation_view(WebKitAutomationSession* session, gpointer self);
    static void on_close(WebKitWebView* view, gpointer self);
    static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self);
    static void on_kept_state(GObject* view, GAsyncResult* result, gpointer done);

    void make_context();
    void handle_message(JSCValue* value, WebKitScriptMessageReply* reply);
    void answered();
    bool shows_own_page() const;

    PageHandlers m_handlers;
    Automation m_automation;
    std::string m_token;
    WebKitUserContentManager* m_content = nullptr;
    WebKitSettings* m_settings = nullptr;
    // While the page is open, and always under automation.
    WebKitWebContext* m_context = nullptr;
    // Only while the page is open.
    WebKitWebView* m_view = nullptr;
    GCancellable* m_view_calls = nullptr;
    bool m_answered_since_open = false;
};

}  // namespace tw::desktop
