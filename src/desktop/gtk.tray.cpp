#include "desktop/gtk.tray.h"

#include <libdbusmenu-glib/menuitem.h>
#include <libdbusmenu-glib/server.h>

#include "desktop/gtk.ref.h"

namespace tw::desktop {
namespace {

constexpr char indicator_id[] = "tidewharf-host";

}  // namespace

Result<std::unique_ptr<GtkTray>> GtkTray::create(App& app, const TraySpec& spec, TrayHandlers handlers,
                                                 TrayMenuHooks menu_hooks) {
    std::unique_ptr<GtkTray> tray(new GtkTray(app, std::move(handlers), std::move(menu_hooks)));
    tray->m_menu = gtk::hold_widget(gtk_menu_new());
    GtkMenuShell* menu = GTK_MENU_SHELL(tray->m_menu.get());
    for (const auto& item : spec.menu) {
        // The menu takes each row's floating reference.
        if (item.is_separator()) {
            gtk_menu_shell_append(menu, gtk_separator_menu_item_new());
            continue;
        }
        GtkWidget* row = gtk_menu_item_new_with_label(item.label.c_str());
        // The row's data lives in the tray, which destroys the menu first.
        auto& data = tray->m_rows.emplace_back(std::make_unique<Row>(Row{tray.get(), item.id}));
        g_signal_connect(row, "activate", G_CALLBACK(&GtkTray::on_activate), data.get());
        gtk_menu_shell_append(menu, row);
    }
    gtk_widget_show_all(tray->m_menu.get());

    // The tray host looks the icon up in the theme folder the indicator
    // names on the bus; without a tray host the indicator's own fallback
    // finds it through GTK's icon theme, to which it adds the folder.
    constexpr auto category = APP_INDICATOR_CATEGORY_APPLICATION_STATUS;
    tray->m_indicator = gtk::take(
        spec.icon_theme_path.empty()
            ? app_indicator_new(indicator_id, spec.icon.c_str(), category)
            : app_indicator_new_with_path(indicator_id, spec.icon.c_str(), category, spec.icon_theme_path.c_str()));
    if (!tray->m_indicator) return fail("cannot create the tray icon");
    tray->set_title(spec.tooltip);
    app_indicator_set_menu(tray->m_indicator.get(), GTK_MENU(tray->m_menu.get()));
    tray->follow_menu();
    app_indicator_set_status(tray->m_indicator.get(), APP_INDICATOR_STATUS_ACTIVE);
    return tray;
}

// The tray host shows the menu itself, from the copy the indicator exports
// on the bus, and sends the events "opened" and "closed" to its root as the
// menu opens and closes; the GtkMenu never shows.
void GtkTray::follow_menu() {
    GObject* server = nullptr;
    g_object_get(m_indicator.get(), "dbus-menu-server", &server, nullptr);
    const auto server_ref = gtk::take(server);
    if (!server) return;
    GObject* root = nullptr;
    g_object_get(server, DBUSMENU_SERVER_PROP_ROOT_NODE, &root, nullptr);
    const auto root_ref = gtk::take(root);
    if (!root) return;
    const std::string event = DBUSMENU_MENUITEM_SIGNAL_EVENT "::";
    m_menu_signals.emplace_back(root, (event + DBUSMENU_MENUITEM_EVENT_OPENED).c_str(),
                                G_CALLBACK(&GtkTray::on_menu_opened), this);
    m_menu_signals.emplace_back(root, (event + DBUSMENU_MENUITEM_EVENT_CLOSED).c_str(),
                                G_CALLBACK(&GtkTray::on_menu_closed), this);
}

// FALSE: the event goes on to the menu's own handling.
gboolean GtkTray::on_menu_opened(GObject*, const char*, GVariant*, guint, gpointer self) {
    const auto* tray = static_cast<const GtkTray*>(self);
    if (tray->m_menu_hooks.opened) tray->m_menu_hooks.opened();
    return FALSE;
}

gboolean GtkTray::on_menu_closed(GObject*, const char*, GVariant*, guint, gpointer self) {
    const auto* tray = static_cast<const GtkTray*>(self);
    if (tray->m_menu_hooks.closed) tray->m_menu_hooks.closed();
    return FALSE;
}

void GtkTray::set_title(const std::string& text) {
    m_title = text;
    app_indicator_set_title(m_indicator.get(), text.c_str());
}

void GtkTray::set_icon(const std::string& name) {
    // The title says in words what the icon shows, for screen readers.
    app_indicator_set_icon_full(m_indicator.get(), name.c_str(), m_title.c_str());
}

GtkTray::~GtkTray() {
    // The wrappers then end the indicator before the menu it shows.
    if (m_indicator) app_indicator_set_status(m_indicator.get(), APP_INDICATOR_STATUS_PASSIVE);
}

void GtkTray::on_activate(GtkWidget*, gpointer data) {
    const auto* row = static_cast<const Row*>(data);
    if (row->tray->m_handlers.on_menu) row->tray->m_handlers.on_menu(row->tray->m_app, row->id);
}

}  // namespace tw::desktop
