#include "desktop/gtk.window.h"

#include <string>
#include <utility>

#include "desktop/assets.h"
#include "desktop/page_policy.h"

namespace tw::desktop {
namespace {

// The window icon, rasterised from the page's SVG icon at build time so that
// no SVG renderer is loaded into this process; a window without one is fine.
void set_window_icon(GtkWindow* window) {
    const Asset* icon = find_asset("window-icon.png");
    if (!icon) return;
    const auto loader = gtk::take(gdk_pixbuf_loader_new());
    const bool loaded = gdk_pixbuf_loader_write(loader.get(), reinterpret_cast<const guchar*>(icon->bytes.data()),
                                                icon->bytes.size(), nullptr) &&
                        gdk_pixbuf_loader_close(loader.get(), nullptr);
    if (loaded) {
        if (GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader.get())) gtk_window_set_icon(window, pixbuf);
    } else {
        gdk_pixbuf_loader_close(loader.get(), nullptr);
    }
}

}  // namespace

GtkMainWindow::GtkMainWindow(const WindowConfig& config, MainWindowHooks hooks)
    : Window(config.label), m_hooks(std::move(hooks)), m_window(gtk::hold_widget(gtk_window_new(GTK_WINDOW_TOPLEVEL))) {
    GtkWindow* window = GTK_WINDOW(m_window.get());
    gtk_window_set_title(window, config.title.c_str());
    gtk_window_set_default_size(window, config.width, config.height);
    if (config.centered) gtk_window_set_position(window, GTK_WIN_POS_CENTER);
    set_window_icon(window);
    wear_page_background();
    m_signals.emplace_back(window, "realize", G_CALLBACK(&GtkMainWindow::on_realize), this);
    m_signals.emplace_back(window, "delete-event", G_CALLBACK(&GtkMainWindow::on_delete), this);
    add_menu_keys();
}

void GtkMainWindow::show() {
    m_hooks.showing();
    gtk_widget_show_all(m_window.get());
    m_hooks.shown();
}

void GtkMainWindow::hide() {
    gtk_widget_hide(m_window.get());
    m_hooks.hidden();
}

bool GtkMainWindow::is_visible() const { return gtk_widget_get_visible(m_window.get()); }

void GtkMainWindow::hold(GtkWidget* view) { gtk_container_add(GTK_CONTAINER(m_window.get()), view); }

void GtkMainWindow::focus() { gtk_window_present(GTK_WINDOW(m_window.get())); }

// What shows before the page paints, and while it has no view.
void GtkMainWindow::wear_page_background() {
    const auto css = gtk::take(gtk_css_provider_new());
    const std::string rule = "window { background-color: " + std::string(page_background) + "; }";
    if (gtk_css_provider_load_from_data(css.get(), rule.c_str(), -1, nullptr)) {
        gtk_style_context_add_provider(gtk_widget_get_style_context(m_window.get()), GTK_STYLE_PROVIDER(css.get()),
                                       GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    }
}

// GTK paints the window only when its first frame is ready; until then
// the X server shows the window's own background, black unless told.
// Deprecated for drawing, which GTK does itself, but the one way to give
// the server a colour for those first moments.
void GtkMainWindow::on_realize(GtkWidget* widget, gpointer) {
    GdkRGBA background;
    if (!gdk_rgba_parse(&background, std::string(page_background).c_str())) return;
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gdk_window_set_background_rgba(gtk_widget_get_window(widget), &background);
    G_GNUC_END_IGNORE_DEPRECATIONS
}

// The keys of the standard application menu. Only these two: the edit
// keys (Ctrl+X, C, V, A) stay with the web view, which handles them in
// the page's text fields.
void GtkMainWindow::add_menu_keys() {
    const auto keys = gtk::take(gtk_accel_group_new());
    gtk_accel_group_connect(keys.get(), GDK_KEY_w, GDK_CONTROL_MASK, GtkAccelFlags{},
                            g_cclosure_new(G_CALLBACK(&GtkMainWindow::on_close_key), this, nullptr));
    gtk_accel_group_connect(keys.get(), GDK_KEY_q, GDK_CONTROL_MASK, GtkAccelFlags{},
                            g_cclosure_new(G_CALLBACK(&GtkMainWindow::on_quit_key), this, nullptr));
    gtk_window_add_accel_group(GTK_WINDOW(m_window.get()), keys.get());
}

// Closes as the window's close button does, through the close handler.
gboolean GtkMainWindow::on_close_key(GtkAccelGroup*, GObject*, guint, GdkModifierType, gpointer self) {
    gtk_window_close(GTK_WINDOW(static_cast<GtkMainWindow*>(self)->m_window.get()));
    return TRUE;
}

gboolean GtkMainWindow::on_quit_key(GtkAccelGroup*, GObject*, guint, GdkModifierType, gpointer self) {
    static_cast<GtkMainWindow*>(self)->m_hooks.quit_key();
    return TRUE;
}

// The App decides; the widget always stays for the teardown, which
// destroys it.
gboolean GtkMainWindow::on_delete(GtkWidget*, GdkEvent*, gpointer self) {
    auto* window = static_cast<GtkMainWindow*>(self);
    window->m_hooks.close_requested(*window);
    return TRUE;
}

}  // namespace tw::desktop
