// The floor for the benchmarks: a plain GTK + WebKitGTK program that shows
// the same embedded page with WebKit's default settings. Every command the
// page calls is answered with null. It writes one line to standard error
// when it answers the first command, which is what the benchmark times.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <string>

#include "desktop/assets.h"
#include "desktop/page_channel_script.h"

namespace {

// Answers one request for the custom scheme from the embedded asset table, finishing it exactly
// once, with an error or with the whole asset.
void serve(WebKitURISchemeRequest* request, gpointer) {
    std::string path = webkit_uri_scheme_request_get_path(request);
    // Asset names carry no leading slash: "/index.html" is looked up as "index.html", and a bare
    // "/" becomes empty and falls back to the index page.
    if (!path.empty() && path.front() == '/') path.erase(0, 1);
    const tw::desktop::Asset* asset = tw::desktop::find_asset(path.empty() ? "index.html" : path);
    if (!asset) {
        GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
        webkit_uri_scheme_request_finish_error(request, error);
        // WebKit does not take over the error passed to it, so it is freed here.
        g_error_free(error);
        return;
    }
    // The stream reads the asset's bytes in place and, with no destroy function, never frees them;
    // they must outlive the load.
    GInputStream* stream =
        g_memory_input_stream_new_from_data(asset->bytes.data(), static_cast<gssize>(asset->bytes.size()), nullptr);
    // The copy supplies the terminating NUL that the C call needs.
    const std::string mime(asset->mime_type);
    webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(asset->bytes.size()), mime.c_str());
    g_object_unref(stream);
}

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer) {
    // Static, so the line is written once per process however many commands follow.
    static bool answered = false;
    JSCValue* null = jsc_value_new_null(jsc_value_get_context(value));
    webkit_script_message_reply_return_value(reply, null);
    g_object_unref(null);
    if (!answered) {
        answered = true;
        std::fputs("bare: first command answered\n", stderr);
    }
    // TRUE tells WebKit that the reply has been dealt with here.
    return TRUE;
}

}  // namespace

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    WebKitWebContext* context = webkit_web_context_get_default();
    // Must precede the load below, or WebKit would not know the scheme.
    webkit_web_context_register_uri_scheme(context, "tidewharf", serve, nullptr, nullptr);

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "tidewharf", nullptr);
    g_signal_connect(content, "script-message-with-reply-received::tidewharf", G_CALLBACK(on_message), nullptr);
    const std::string source = tw::desktop::page_channel_script("bench");
    // Injection at document start puts the channel in place before the page's own scripts run.
    WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);

    // The content manager can only be set at construction, hence g_object_new with a property.
    GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content, nullptr));
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 480, 640);
    gtk_container_add(GTK_CONTAINER(window), view);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "tidewharf://app/index.html");
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
