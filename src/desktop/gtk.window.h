#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <vector>

#include "desktop/app.h"
#include "desktop/gtk.ref.h"
#include "desktop/window.h"

namespace tw::desktop {

// What the main window tells the application, on the UI thread.
struct MainWindowHooks {
    // The user or the window manager asks to close the window.
    std::function<void(Window&)> close_requested;
    // Ctrl+Q.
    std::function<void()> quit_key;
    // Before the window shows: the moment to give it the page when it has none.
    std::function<void()> showing;
    std::function<void()> shown;
    std::function<void()> hidden;
};

// The main window: a GtkWindow that wears the page's background and icon
// and holds the page's web view while there is one. Closing it asks the
// application (`MainWindowHooks::close_requested`); the widget itself ends
// only with this object.
class GtkMainWindow final : public Window {
public:
    GtkMainWindow(const WindowConfig& config, MainWindowHooks hooks);
    GtkMainWindow(const GtkMainWindow&) = delete;
    GtkMainWindow& operator=(const GtkMainWindow&) = delete;

    void show() override;
    void hide() override;
    bool is_visible() const override;

    // The web view; the window holds one at a time. The page takes it out
    // again when it closes.
    void hold(GtkWidget* view);

private:
    void focus() override;
    void wear_page_background();
    void add_menu_keys();

    static void on_realize(GtkWidget* widget, gpointer);
    static gboolean on_close_key(GtkAccelGroup*, GObject*, guint, GdkModifierType, gpointer self);
    static gboolean on_quit_key(GtkAccelGroup*, GObject*, guint, GdkModifierType, gpointer self);
    static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);

    MainWindowHooks m_hooks;
    gtk::Widget m_window;
    // Our handlers on the window go before it. The menu keys' closures
    // call us too; they go with the window, which the wrapper destroys.
    std::vector<gtk::Connection> m_signals;
};

}  // namespace tw::desktop
