#pragma once

// Owning wrappers for the references the GTK backend holds: every GObject,
// GVariant, boxed WebKit value, GLib string and GError is in one of these
// from the moment it is made or borrowed, so a missing unref cannot be
// written. unique_ptr with deleters rather than GLib's g_autoptr family:
// members need them as much as locals do, and g_autoptr (a compiler cleanup
// attribute) can be neither a member nor moved into one. These are the only
// lines of the backend that release a reference.

#include <glib-object.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <memory>

namespace tw::desktop::gtk {

template <auto release>
struct Releaser {
    template <typename T>
    void operator()(T* p) const {
        release(p);
    }
};

// A GObject we hold one reference to.
template <typename T>
using Object = std::unique_ptr<T, Releaser<g_object_unref>>;

// Takes the reference a call returned (transfer full); a floating one is
// sunk first, so that it becomes ours rather than the next container's.
template <typename T>
Object<T> take(T* object) {
    if (object && g_object_is_floating(object)) g_object_ref_sink(object);
    return Object<T>(object);
}

// Adds a reference of our own to an object we were only lent (transfer
// none), or takes a floating one.
template <typename T>
Object<T> share(T* object) {
    if (object) g_object_ref_sink(object);
    return Object<T>(object);
}

// A widget we hold and end: `gtk_widget_destroy` takes it out of its parent
// and breaks the references others hold, then ours goes.
struct DestroyWidget {
    void operator()(GtkWidget* widget) const {
        gtk_widget_destroy(widget);
        g_object_unref(widget);
    }
};
using Widget = std::unique_ptr<GtkWidget, DestroyWidget>;

// A new widget (floating) or a toplevel window (owned by GTK until
// destroyed); either way we then hold a reference and end it.
inline Widget hold_widget(GtkWidget* widget) { return Widget(GTK_WIDGET(g_object_ref_sink(widget))); }

using Variant = std::unique_ptr<GVariant, Releaser<g_variant_unref>>;
// A floating GVariant (what g_variant_new and g_variant_dict_end return) is
// sunk: calls that only borrow their argument would otherwise leave it
// floating, and leaked.
inline Variant take_variant(GVariant* value) { return Variant(value ? g_variant_ref_sink(value) : nullptr); }

// Text GLib allocated for us.
using Text = std::unique_ptr<gchar, Releaser<g_free>>;

using Error = std::unique_ptr<GError, Releaser<g_error_free>>;

using MessageReply = std::unique_ptr<WebKitScriptMessageReply, Releaser<webkit_script_message_reply_unref>>;
using UserScript = std::unique_ptr<WebKitUserScript, Releaser<webkit_user_script_unref>>;
using ApplicationInfo = std::unique_ptr<WebKitApplicationInfo, Releaser<webkit_application_info_unref>>;
using MessageHeaders = std::unique_ptr<SoupMessageHeaders, Releaser<soup_message_headers_unref>>;

// For a call's `GError**` (or other `T**`) out-parameter: the wrapper
// receives what the call stored when the full expression ends, as C++23's
// std::out_ptr does.
template <typename Owner>
class OutParam {
public:
    explicit OutParam(Owner& owner) : m_owner(owner) {}
    ~OutParam() { m_owner.reset(m_raw); }
    OutParam(const OutParam&) = delete;
    OutParam& operator=(const OutParam&) = delete;
    operator typename Owner::pointer*() { return &m_raw; }

private:
    Owner& m_owner;
    typename Owner::pointer m_raw = nullptr;
};

template <typename Owner>
OutParam<Owner> out(Owner& owner) {
    return OutParam<Owner>(owner);
}

}  // namespace tw::desktop::gtk
