#pragma once

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <memory>
#include <string>
#include <vector>

#include "desktop/app.h"
#include "desktop/gtk.ref.h"
#include "desktop/tray.h"
#include "os/result.h"

namespace tw::desktop {

// The tray icon through Ayatana AppIndicator (StatusNotifierItem). The tray
// host shows only the menu: it reports no pointer events on the icon, so
// `TrayHandlers::on_pointer` is never called on this backend.
class GtkTray {
public:
    static Result<std::unique_ptr<GtkTray>> create(App& app, const TraySpec& spec, TrayHandlers handlers);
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

    GtkTray(App& app, TrayHandlers handlers) : m_app(app), m_handlers(std::move(handlers)) {}
    static void on_activate(GtkWidget* item, gpointer row);

    App& m_app;
    TrayHandlers m_handlers;
    std::vector<std::unique_ptr<Row>> m_rows;
    std::string m_title;
    gtk::Widget m_menu;
    gtk::Object<AppIndicator> m_indicator;
};

}  // namespace tw::desktop
