#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "desktop/app.h"
#include "desktop/bridge_protocol.h"
#include "desktop/gtk.app.h"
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

struct PageHandlers {
    // A command from the page; `reply` answers it once, on the UI thread.
    std::function<void(const std::string& command, const Json& args, Reply reply)> invoke;
    // `window.show()` and `window.focus()` of the bridge.
    std::function<Result<void>(PageWindowAction)> window_action;
    // The WebDriver session closed the page; the application should end.
    std::function<void()> closed_by_automation;
};

// The web view showing the embedded page, with its bridge and its rules:
// only our scheme loads, no new windows, messages accepted only from the
// bridge of our own page.
class Page {
public:
    static Result<std::unique_ptr<Page>> create(Automation automation, PageHandlers handlers);
    ~Page();
    Page(const Page&) = delete;
    Page& operator=(const Page&) = delete;

    GtkWidget* widget() const { return GTK_WIDGET(m_view); }
    void load(std::string_view asset_path);

    // Delivers an event to the page's listeners; `payload_json` reaches the
    // page as a string argument and is parsed there, never run as script.
    void dispatch(std::string_view event, const std::string& payload_json);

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

    void handle_message(JSCValue* value, WebKitScriptMessageReply* reply);
    bool shows_own_page() const;

    PageHandlers m_handlers;
    Automation m_automation;
    std::string m_token;
    WebKitWebContext* m_context = nullptr;
    WebKitUserContentManager* m_content = nullptr;
    WebKitWebView* m_view = nullptr;
};

}  // namespace tw::desktop
