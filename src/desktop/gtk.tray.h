#pragma once

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "desktop/app.h"
#include "desktop/gtk.ref.h"
#include "desktop/tray.h"
#include "os/result.h"

namespace tw::desktop {

// What the tray host tells of its menu, on the UI thread: the backend
// readies a show while the menu is open.
struct TrayMenuHooks {
    std::function<void()> opened;
    std::function<void()> closed;
};

// The tray icon through Ayatana AppIndicator (StatusNotifierItem). The tray
// host shows only the menu: it reports no pointer events on the icon, so
// `TrayHandlers::on_pointer` is never called on this backend.
class GtkTray {
public:
    static Result<std::unique_ptr<GtkTray>> create(App& app, const TraySpec& spec, TrayHandlers handlers,
                                                   TrayMenuHooks menu_hooks);
    ~GtkTray();

    // AppIndicator has no tooltip of its own; tray hosts show the title.
    void set_title(const std::string& text);
    // Another icon of the theme, by name.
    void set_icon(const std::string& name);
    GtkTray(const GtkTray&) = delete;
    GtkTray& operator=(const GtkTray&) = delete;

private:
    struct Row {
        GtkTray* tray;
        std::string id;
    };

    GtkTray(App& app, TrayHandlers handlers, TrayMenuHooks menu_hooks)
        : m_app(app), m_handlers(std::move(handlers)), m_menu_hooks(std::move(menu_hooks)) {}
    static void on_activate(GtkWidget* item, gpointer row);
    static gboolean on_menu_opened(GObject* root, const char* name, GVariant* data, guint timestamp, gpointer self);
    static gboolean on_menu_closed(GObject* root, const char* name, GVariant* data, guint timestamp, gpointer self);
    void follow_menu();

    App& m_app;
    TrayHandlers m_handlers;
    TrayMenuHooks m_menu_hooks;
    std::vector<std::unique_ptr<Row>> m_rows;
    std::string m_title;
    gtk::Widget m_menu;
    gtk::Object<AppIndicator> m_indicator;
    // On the menu's root as exported on the bus; they go first.
    std::vector<gtk::Connection> m_menu_signals;
};

}  // namespace tw::desktop
