#include "desktop/gtk.tray.h"

#include "desktop/assets.h"
#include "desktop/gtk.ref.h"

namespace tw::desktop {
namespace {

constexpr char indicator_id[] = "tidewharf-host";
constexpr char icon_name[] = "tidewharf-host";

// The tray host draws the icon from a file it can read, so the embedded
// icon is written to the user's runtime folder; returns that folder. It is
// the PNG window icon: where no tray host runs, AppIndicator falls back to
// drawing the icon itself, and an SVG would pull an SVG renderer into this
// process.
Result<std::string> write_icon() {
    const Asset* icon = find_asset("window-icon.png");
    if (!icon) return fail("the executable has no window-icon.png for the tray");
    const std::string dir(
        gtk::Text(g_build_filename(g_get_user_runtime_dir(), "tidewharf-host", "icons", nullptr)).get());
    if (g_mkdir_with_parents(dir.c_str(), 0700) != 0) return fail("cannot create the tray icon folder " + dir);
    const std::string path = dir + "/" + icon_name + ".png";
    gtk::Error error;
    if (!g_file_set_contents(path.c_str(), icon->bytes.data(), static_cast<gssize>(icon->bytes.size()),
                             gtk::out(error))) {
        return fail("cannot write the tray icon " + path + ": " + error->message);
    }
    return dir;
}

}  // namespace

Result<std::unique_ptr<GtkTray>> GtkTray::create(App& app, const TraySpec& spec, TrayHandlers handlers) {
    const auto icon_dir = TW_TRY(write_icon());

    std::unique_ptr<GtkTray> tray(new GtkTray(app, std::move(handlers)));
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

    tray->m_indicator = gtk::take(app_indicator_new_with_path(
        indicator_id, icon_name, APP_INDICATOR_CATEGORY_APPLICATION_STATUS, icon_dir.c_str()));
    if (!tray->m_indicator) return fail("cannot create the tray icon");
    tray->set_title(spec.tooltip);
    app_indicator_set_menu(tray->m_indicator.get(), GTK_MENU(tray->m_menu.get()));
    app_indicator_set_status(tray->m_indicator.get(), APP_INDICATOR_STATUS_ACTIVE);
    return tray;
}

void GtkTray::set_title(const std::string& text) { app_indicator_set_title(m_indicator.get(), text.c_str()); }

GtkTray::~GtkTray() {
    // The wrappers then end the indicator before the menu it shows.
    if (m_indicator) app_indicator_set_status(m_indicator.get(), APP_INDICATOR_STATUS_PASSIVE);
}

void GtkTray::on_activate(GtkWidget*, gpointer data) {
    const auto* row = static_cast<const Row*>(data);
    if (row->tray->m_handlers.on_menu) row->tray->m_handlers.on_menu(row->tray->m_app, row->id);
}

}  // namespace tw::desktop
