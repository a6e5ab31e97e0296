// Linked into a copy of the application in place of WebKit's function of the
// same name: the page's message handler is refused, as WebKit refuses a name
// already taken, so the page fails part-way through its creation, after its
// web context and content manager exist.
#include <webkit2/webkit2.h>

gboolean webkit_user_content_manager_register_script_message_handler_with_reply(WebKitUserContentManager*,
                                                                                const char*, const char*) {
    return FALSE;
}
