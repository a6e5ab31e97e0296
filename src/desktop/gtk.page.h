#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/app.h"
#include "desktop/gtk.app.h"
#include "desktop/gtk.ref.h"
#include "desktop/page_channel_protocol.h"
#include "desktop/page_policy.h"
#include "os/result.h"

namespace tw::desktop {

// The embedded page with its page channel and its rules: only our scheme loads, no
// new windows, messages accepted only from the page channel of our own page. The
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

    // Makes the web view and loads `asset_path` in it; the page channel offers the
    // page `restored_json` (JSON text) as `restored`. Returns the view's
    // widget, for the window to hold. The page must not be open.
    GtkWidget* open(std::string_view asset_path, const std::optional<std::string>& restored_json);
    // Destroys the view: its web process ends. Calls still waiting for their
    // answers are answered into the void.
    void close();

    // Asks the open page for the state it keeps (the answer of the provider
    // it gave the page channel's `keep`) and calls `done` with it: JSON text of at
    // most `kept_state_limit` bytes, or nothing. Not called once the view is
    // closed.
    void take_kept_state(std::function<void(std::optional<std::string>)> done);

    // Delivers an event to the page's listeners; `payload_json` reaches the
    // page as a string argument and is parsed there, never run as script.
    // `held`: the host held the event while the page was away; the page channel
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
    WebKitWebView* view() const;

    PageHandlers m_handlers;
    Automation m_automation;
    std::string m_token;
    gtk::Object<WebKitSettings> m_settings;
    // While the page is open, and always under automation.
    gtk::Object<WebKitWebContext> m_context;
    gtk::Object<WebKitUserContentManager> m_content;
    // Only while the page is open. The view as a widget: closing destroys it.
    gtk::Widget m_view;
    gtk::Object<GCancellable> m_view_calls;
    bool m_answered_since_open = false;
    // Our handlers, declared last so that they go first: nothing calls us
    // once we are gone. The view's go before the view.
    gtk::Connection m_message;
    gtk::Connection m_automation_started;
    // On the WebDriver session, which calls us back for its view; it holds
    // the session, which then goes before the context that owns it.
    gtk::Connection m_session_view;
    std::vector<gtk::Connection> m_view_signals;
};

}  // namespace tw::desktop
