// Names our lines in GLib's log; the benchmark turns them on with
// G_MESSAGES_DEBUG=tidewharf-host. Must precede every GLib header.
#define G_LOG_DOMAIN "tidewharf-host"

#include "desktop/gtk.page.h"

#include <libsoup/soup.h>

#include <utility>
#include <variant>

#include "desktop/assets.h"
#include "desktop/page_channel_script.h"

namespace tw::desktop {
namespace {

constexpr std::string_view automation_browser_name = "tidewharf-host";

// WebKit gives no URI (null) for a view that has loaded nothing yet.
bool is_own_uri(const char* uri) { return uri && is_own_page(uri); }

// Holds what an answer needs until the command finishes: the reply object
// and the JavaScript context the answer is made in.
struct PendingReply {
    gtk::MessageReply reply;
    gtk::Object<JSCContext> context;

    PendingReply(WebKitScriptMessageReply* r, JSCContext* c)
        : reply(webkit_script_message_reply_ref(r)), context(gtk::share(c)) {}

    void answer(const Result<Json>& result) const {
        if (!result) {
            webkit_script_message_reply_return_error_message(reply.get(), result.error().c_str());
            return;
        }
        // JSON text, which the page channel parses: it keeps the order of keys.
        const std::string text = to_json_text(result.value());
        const auto value = gtk::take(jsc_value_new_string(context.get(), text.c_str()));
        webkit_script_message_reply_return_value(reply.get(), value.get());
    }
};

}  // namespace

Page::Page(PageHandlers handlers, Automation automation)
    : m_handlers(std::move(handlers)), m_automation(automation), m_token(make_page_channel_token()) {}

Result<std::unique_ptr<Page>> Page::create(Automation automation, PageHandlers handlers) {
    // A build whose page lacks its entry would open on WebKit's error page;
    // it fails here, before anything is built.
    if (!find_asset(page_entry)) return fail("the embedded page has no " + std::string(page_entry));
    std::unique_ptr<Page> page(new Page(std::move(handlers), automation));

    // A WebDriver session binds itself to the web context as soon as the
    // application runs, before any view exists.
    if (automation == Automation::on) page->make_context();

    page->m_content = gtk::take(webkit_user_content_manager_new());
    const std::string handler_name(page_channel_handler_name);
    if (!webkit_user_content_manager_register_script_message_handler_with_reply(page->m_content.get(),
                                                                                handler_name.c_str(), nullptr)) {
        return fail("cannot register the page's message handler");
    }
    const std::string signal = "script-message-with-reply-received::" + handler_name;
    page->m_message = gtk::Connection(page->m_content.get(), signal.c_str(), G_CALLBACK(&Page::on_message), page.get());

    page->m_settings = gtk::take(webkit_settings_new());
    // Compositing off: the page is a flat document, and it saves the web
    // process tens of MiB.
    webkit_settings_set_hardware_acceleration_policy(page->m_settings.get(),
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    webkit_settings_set_javascript_can_open_windows_automatically(page->m_settings.get(), FALSE);
    return page;
}

void Page::make_context() {
    // Nothing is kept on disk: the page is ours and in memory.
    m_context = gtk::take(webkit_web_context_new_ephemeral());
    // These two must be set before the context's first view exists.
    webkit_web_context_set_sandbox_enabled(m_context.get(), TRUE);
    webkit_web_context_set_cache_model(m_context.get(), WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    const std::string scheme(page_scheme);
    // The page outlives the context, so the scheme needs no destroy notify.
    webkit_web_context_register_uri_scheme(m_context.get(), scheme.c_str(), &Page::serve_asset, this, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(m_context.get());
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
    if (m_automation == Automation::on) {
        webkit_web_context_set_automation_allowed(m_context.get(), TRUE);
        m_automation_started =
            gtk::Connection(m_context.get(), "automation-started", G_CALLBACK(&Page::on_automation_started), this);
    }
}

Page::~Page() { close(); }

WebKitWebView* Page::view() const { return WEBKIT_WEB_VIEW(m_view.get()); }

GtkWidget* Page::open(std::string_view asset_path, const std::optional<std::string>& restored_json) {
    // The page channel of this view offers what its predecessor kept.
    webkit_user_content_manager_remove_all_scripts(m_content.get());
    const std::string source = page_channel_script(m_token, restored_json);
    const std::string own_pages = std::string(page_root) + "*";
    const char* const allow_list[] = {own_pages.c_str(), nullptr};
    const gtk::UserScript script(
        webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr));
    webkit_user_content_manager_add_script(m_content.get(), script.get());

    if (!m_context) make_context();
    m_view = gtk::hold_widget(GTK_WIDGET(g_object_new(
        WEBKIT_TYPE_WEB_VIEW, "web-context", m_context.get(), "user-content-manager", m_content.get(), "settings",
        m_settings.get(), "is-controlled-by-automation", m_automation == Automation::on, nullptr)));
    // Until the page paints, the view shows the page's own background, not white.
    GdkRGBA background;
    if (gdk_rgba_parse(&background, std::string(page_background).c_str())) {
        webkit_web_view_set_background_color(view(), &background);
    }
    m_view_signals.emplace_back(view(), "decide-policy", G_CALLBACK(&Page::decide_policy), this);
    m_view_signals.emplace_back(view(), "close", G_CALLBACK(&Page::on_close), this);
    m_view_signals.emplace_back(view(), "load-changed", G_CALLBACK(&Page::on_load_changed), this);
    m_view_calls = gtk::take(g_cancellable_new());
    m_answered_since_open = false;

    const std::string uri = std::string(page_root) + std::string(asset_path);
    webkit_web_view_load_uri(view(), uri.c_str());
    return m_view.get();
}

void Page::close() {
    if (!m_view) return;
    // Calls still running finish with G_IO_ERROR_CANCELLED.
    g_cancellable_cancel(m_view_calls.get());
    m_view_calls.reset();
    m_view_signals.clear();
    // Takes it out of the window; our reference is the last one.
    m_view.reset();
    // The context goes too, and with it the network process, unless a
    // WebDriver session is bound to it.
    if (m_automation == Automation::off) m_context.reset();
}

void Page::take_kept_state(std::function<void(std::optional<std::string>)> done) {
    if (!m_view) return;
    // The callback always runs, cancelled or not, and frees `done`.
    webkit_web_view_evaluate_javascript(view(), page_channel_snapshot_script.data(),
                                        static_cast<gssize>(page_channel_snapshot_script.size()), nullptr, nullptr,
                                        m_view_calls.get(), &Page::on_kept_state,
                                        new std::function<void(std::optional<std::string>)>(std::move(done)));
}

void Page::on_kept_state(GObject* view, GAsyncResult* result, gpointer done_ptr) {
    std::unique_ptr<std::function<void(std::optional<std::string>)>> done(
        static_cast<std::function<void(std::optional<std::string>)>*>(done_ptr));
    gtk::Error error;
    const auto value =
        gtk::take(webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, gtk::out(error)));
    if (!value) {
        // The view was closed meanwhile; nobody waits for this.
        if (!g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED)) (*done)(std::nullopt);
        return;
    }
    std::optional<std::string> state;
    if (jsc_value_is_string(value.get())) {
        const gtk::Text text(jsc_value_to_string(value.get()));
        const std::string_view kept(text.get());
        if (kept.size() <= kept_state_limit && Json::accept(kept)) state = std::string(kept);
    }
    (*done)(std::move(state));
}

void Page::dispatch(std::string_view event, const std::string& payload_json, bool held) {
    // Host data goes only to our own page.
    if (!m_view || !shows_own_page()) return;
    const std::string event_name(event);
    GVariantDict arguments;
    g_variant_dict_init(&arguments, nullptr);
    g_variant_dict_insert(&arguments, "event", "s", event_name.c_str());
    g_variant_dict_insert(&arguments, "payload", "s", payload_json.c_str());
    // A number: WebKit passes no booleans to the function.
    g_variant_dict_insert(&arguments, "held", "i", held ? 1 : 0);
    // The arguments' floating reference is sunk: WebKit only borrows them,
    // and every event would leak its payload.
    const gtk::Variant args = gtk::take_variant(g_variant_dict_end(&arguments));
    // Fire-and-forget: an event nobody listens to is not an error.
    webkit_web_view_call_async_javascript_function(view(), page_channel_dispatch_body.data(),
                                                   static_cast<gssize>(page_channel_dispatch_body.size()), args.get(),
                                                   nullptr, nullptr, nullptr, nullptr, nullptr);
}

bool Page::shows_own_page() const { return m_view && is_own_uri(webkit_web_view_get_uri(view())); }

void Page::serve_asset(WebKitURISchemeRequest* request, gpointer) {
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    const Asset* asset = is_own_uri(uri) ? find_asset(asset_path_of(uri)) : nullptr;
    if (!asset) {
        const gtk::Error error(g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no embedded file for %s", uri));
        webkit_uri_scheme_request_finish_error(request, error.get());
        return;
    }
    // The bytes live as long as the executable, so the stream borrows them.
    const auto stream = gtk::take(g_memory_input_stream_new_from_data(
        asset->bytes.data(), static_cast<gssize>(asset->bytes.size()), nullptr));
    const auto response =
        gtk::take(webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(asset->bytes.size())));
    const std::string mime_type(asset->mime_type);
    webkit_uri_scheme_response_set_content_type(response.get(), mime_type.c_str());
    webkit_uri_scheme_response_set_status(response.get(), 200, nullptr);
    gtk::MessageHeaders headers(soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE));
    const std::string policy(page_content_security_policy);
    soup_message_headers_append(headers.get(), "Content-Security-Policy", policy.c_str());
    // The response takes the headers.
    webkit_uri_scheme_response_set_http_headers(response.get(), headers.release());
    webkit_uri_scheme_request_finish_with_response(request, response.get());
}

gboolean Page::decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                             gpointer) {
    switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
        WebKitNavigationAction* action =
            webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        if (is_own_uri(uri)) {
            webkit_policy_decision_use(decision);
        } else {
            webkit_policy_decision_ignore(decision);
        }
        return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
        webkit_policy_decision_ignore(decision);
        return TRUE;
    default:
        return FALSE;
    }
}

gboolean Page::on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                          gpointer self) {
    static_cast<Page*>(self)->handle_message(value, reply);
    return TRUE;
}

void Page::handle_message(JSCValue* value, WebKitScriptMessageReply* reply) {
    auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(value));
    const gtk::Text text(jsc_value_to_json(value, 0));
    auto request = read_page_message(text ? text.get() : "", m_token,
                                     shows_own_page() ? ViewShows::own_page : ViewShows::other_page);
    if (!request) {
        pending->answer(std::move(request).take_error());
        answered();
        return;
    }
    if (auto* command = std::get_if<PageCommand>(&request.value())) {
        m_handlers.invoke(command->name, command->args, [this, pending](Result<Json> result) {
            pending->answer(result);
            answered();
        });
        return;
    }
    const Result<void> done = m_handlers.window_action(std::get<PageWindowAction>(request.value()));
    pending->answer(done ? Result<Json>(Json(nullptr)) : Result<Json>(fail(done.error())));
    answered();
}

void Page::answered() {
    // The moment a page is usable, at start-up and after every show that
    // made the view again, for the benchmark.
    if (m_answered_since_open) return;
    m_answered_since_open = true;
    g_debug("first command answered");
}

void Page::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
    auto* page = static_cast<Page*>(self);
    const gtk::ApplicationInfo info(webkit_application_info_new());
    const std::string name(automation_browser_name);
    webkit_application_info_set_name(info.get(), name.c_str());
    webkit_application_info_set_version(info.get(), 0, 3, 0);
    webkit_automation_session_set_application_info(session, info.get());
    // Replaces the handler on an earlier session, if any.
    page->m_session_view =
        gtk::Connection(session, "create-web-view", G_CALLBACK(&Page::on_automation_view), page);
}

WebKitWebView* Page::on_automation_view(WebKitAutomationSession*, gpointer self) {
    auto* page = static_cast<Page*>(self);
    // Released while the window was hidden: showing it makes the view again.
    if (!page->m_view) (void)page->m_handlers.window_action(PageWindowAction::show);
    return page->view();
}

void Page::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
    auto* page = static_cast<Page*>(self);
    if (event == WEBKIT_LOAD_FINISHED && page->m_handlers.loaded) page->m_handlers.loaded();
}

void Page::on_close(WebKitWebView*, gpointer self) {
    // A page's own window.close() does nothing; only the test driver ends us.
    auto* page = static_cast<Page*>(self);
    if (page->m_automation == Automation::on && page->m_handlers.closed_by_automation) {
        page->m_handlers.closed_by_automation();
    }
}

}  // namespace tw::desktop
