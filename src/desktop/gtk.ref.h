#pragma once

// Owning wrappers for what the GTK backend holds: every GObject, GVariant,
// boxed WebKit value, GLib string and GError is in one of these from the
// moment it is made or borrowed, so a missing unref cannot be written; so
// is every main-loop source it removes and every signal handler it
// disconnects (Source, Timer, Connection). unique_ptr with deleters rather
// than GLib's g_autoptr family: members need them as much as locals do,
// and g_autoptr (a compiler cleanup attribute) can be neither a member nor
// moved into one. These are the only lines of the backend that release a
// reference, remove a source or disconnect a handler.

#include <glib-object.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <utility>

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

// A source we added to the main loop (a descriptor's watch), removed when
// this goes. Only for a source whose callback keeps it (G_SOURCE_CONTINUE):
// one that returns G_SOURCE_REMOVE is gone by then, and removing it again
// is a fault (GLib complains, or its number already names another source);
// a call that comes once is a Timer. Belongs to the UI thread.
class Source {
public:
    Source() = default;
    explicit Source(guint id) : m_id(id) {}
    Source(Source&& other) noexcept : m_id(std::exchange(other.m_id, 0)) {}
    Source& operator=(Source&& other) noexcept {
        if (this != &other) {
            reset();
            m_id = std::exchange(other.m_id, 0);
        }
        return *this;
    }
    Source(const Source&) = delete;
    Source& operator=(const Source&) = delete;
    ~Source() { reset(); }

    explicit operator bool() const { return m_id != 0; }
    void reset() {
        if (m_id) g_source_remove(std::exchange(m_id, 0));
    }

private:
    friend class Timer;
    // The source ended itself; its number is no longer ours.
    void forget() { m_id = 0; }

    guint m_id = 0;
};

// A timer of the main loop that calls `fire` once, `delay` after `start`,
// unless `stop` or the end of the timer comes first. Starting again
// replaces the call that waits; `fire` may start the timer again. The
// source points at the timer, so it stays where it is made. Belongs to the
// UI thread.
class Timer {
public:
    Timer() = default;
    Timer(const Timer&) = delete;
    Timer& operator=(const Timer&) = delete;
    ~Timer() { stop(); }

    void start(std::chrono::milliseconds delay, std::function<void()> fire) {
        stop();
        m_fire = std::move(fire);
        const auto ms = static_cast<guint>(std::max<std::chrono::milliseconds::rep>(delay.count(), 0));
        m_source = Source(g_timeout_add_full(G_PRIORITY_DEFAULT, ms, &Timer::on_time, this, nullptr));
    }
    void stop() {
        m_source.reset();
        m_fire = nullptr;
    }
    bool running() const { return static_cast<bool>(m_source); }

private:
    static gboolean on_time(gpointer self) {
        auto* timer = static_cast<Timer*>(self);
        // The source ends as this returns. `fire` may start the timer
        // again, or end its owner and the timer with it.
        timer->m_source.forget();
        const auto fire = std::exchange(timer->m_fire, nullptr);
        fire();
        return G_SOURCE_REMOVE;
    }

    Source m_source;
    std::function<void()> m_fire;
};

// A handler we connected to a signal of an object, disconnected when this
// goes. It holds a reference to the object, so the object outlives it; a
// handler the object has dropped itself (a destroyed widget drops them all)
// is not disconnected again. Belongs to the UI thread.
class Connection {
public:
    Connection() = default;
    Connection(gpointer instance, const char* signal, GCallback handler, gpointer data)
        : m_instance(G_OBJECT(g_object_ref(instance))), m_id(g_signal_connect(instance, signal, handler, data)) {}
    Connection(Connection&& other) noexcept
        : m_instance(std::move(other.m_instance)), m_id(std::exchange(other.m_id, 0)) {}
    Connection& operator=(Connection&& other) noexcept {
        if (this != &other) {
            disconnect();
            m_instance = std::move(other.m_instance);
            m_id = std::exchange(other.m_id, 0);
        }
        return *this;
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    ~Connection() { disconnect(); }

    void disconnect() {
        if (m_id && g_signal_handler_is_connected(m_instance.get(), m_id))
            g_signal_handler_disconnect(m_instance.get(), m_id);
        m_id = 0;
        m_instance.reset();
    }

private:
    Object<GObject> m_instance;
    gulong m_id = 0;
};

}  // namespace tw::desktop::gtk
