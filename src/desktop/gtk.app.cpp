#include "desktop/gtk.app.h"

#include <gtk/gtk.h>

#include <atomic>
#include <exception>
#include <iostream>
#include <thread>
#include <utility>

#include "desktop/assets.h"
#include "desktop/gtk.page.h"
#include "desktop/gtk.tray.h"
#include "os/process.h"

namespace tw::desktop {
namespace {

// The window icon, rasterised from the page's SVG icon at build time so that
// no SVG renderer is loaded into this process; a window without one is fine.
void set_window_icon(GtkWindow* window) {
    const Asset* icon = find_asset("window-icon.png");
    if (!icon) return;
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    const bool loaded =
        gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(icon->bytes.data()), icon->bytes.size(),
                                nullptr) &&
        gdk_pixbuf_loader_close(loader, nullptr);
    if (loaded) {
        if (GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader)) gtk_window_set_icon(window, pixbuf);
    } else {
        gdk_pixbuf_loader_close(loader, nullptr);
    }
    g_object_unref(loader);
}

class GtkMainWindow final : public Window {
public:
    GtkMainWindow(const WindowConfig& config, GtkWidget* content, std::function<void()> on_closed)
        : m_label(config.label), m_on_closed(std::move(on_closed)) {
        m_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_title(GTK_WINDOW(m_window), config.title.c_str());
        gtk_window_set_default_size(GTK_WINDOW(m_window), config.width, config.height);
        if (config.centered) gtk_window_set_position(GTK_WINDOW(m_window), GTK_WIN_POS_CENTER);
        set_window_icon(GTK_WINDOW(m_window));
        gtk_container_add(GTK_CONTAINER(m_window), content);
        g_signal_connect(m_window, "delete-event", G_CALLBACK(&GtkMainWindow::on_delete), this);
    }

    ~GtkMainWindow() override {
        g_signal_handlers_disconnect_by_data(m_window, this);
        gtk_widget_destroy(m_window);
    }

    GtkMainWindow(const GtkMainWindow&) = delete;
    GtkMainWindow& operator=(const GtkMainWindow&) = delete;

    const std::string& label() const override { return m_label; }

    Result<void> show() override {
        gtk_widget_show_all(m_window);
        return {};
    }

    Result<void> hide() override {
        gtk_widget_hide(m_window);
        return {};
    }

    Result<void> set_focus() override {
        // As on every desktop, a hidden window does not take the focus.
        if (gtk_widget_get_visible(m_window)) gtk_window_present(GTK_WINDOW(m_window));
        return {};
    }

    bool is_visible() const override { return gtk_widget_get_visible(m_window); }

    void on_close_requested(std::function<CloseDecision(Window&)> handler) override {
        m_close_handler = std::move(handler);
    }

private:
    static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self) {
        auto* window = static_cast<GtkMainWindow*>(self);
        if (window->m_close_handler && window->m_close_handler(*window) == CloseDecision::cancel) return TRUE;
        // The only window closes: the application ends. The widget stays
        // for the teardown, which destroys it.
        gtk_widget_hide(window->m_window);
        window->m_on_closed();
        return TRUE;
    }

    std::string m_label;
    GtkWidget* m_window = nullptr;
    std::function<void()> m_on_closed;
    std::function<CloseDecision(Window&)> m_close_handler;
};

class GtkApp final : public App {
public:
    GtkApp(GtkOptions options, GApplication* instance) : m_options(std::move(options)), m_instance(instance) {
        g_signal_connect(m_instance, "activate", G_CALLBACK(&GtkApp::on_activate), this);
    }

    ~GtkApp() override {
        // Nothing may post to us once we are gone.
        wait_background();
        teardown();
        if (m_instance) {
            g_signal_handlers_disconnect_by_data(m_instance, this);
            g_object_unref(m_instance);
        }
    }

    GtkApp(const GtkApp&) = delete;
    GtkApp& operator=(const GtkApp&) = delete;

    int run(const Context& context) override {
        PageHandlers handlers{
            [this](const std::string& command, const Json& args, Reply reply) {
                invoke(command, args, std::move(reply));
            },
            [this](PageWindowAction action) -> Result<void> {
                if (!m_main) return fail("main window not found");
                return action == PageWindowAction::show ? m_main->show() : m_main->set_focus();
            },
            [this] { exit(0); },
        };
        auto page = Page::create(m_options.automation, std::move(handlers));
        if (!page) {
            std::cerr << "tidewharf-host: " << page.error() << '\n';
            return 1;
        }
        m_page = std::move(page).value();
        m_main = std::make_unique<GtkMainWindow>(context.main_window, m_page->widget(), [this] { exit(0); });
        m_page->load(context.main_window.url);
        (void)m_main->show();
        (void)m_main->set_focus();

        if (auto setup = run_setup_hook(); !setup) {
            std::cerr << "tidewharf-host: start-up failed: " << setup.error() << '\n';
            return 1;
        }
        gtk_main();

        teardown();
        if (m_restart) start_fresh_copy();
        return m_exit_code;
    }

    Window* window(std::string_view label) override {
        return m_main && m_main->label() == label ? m_main.get() : nullptr;
    }

    void emit(std::string_view event, const Json& payload) override {
        // NOTE: a command's events reach the page before its answer. A
        // UI-thread command is answered as soon as it returns, so its events
        // go out now; a worker's events queue ahead of its answer, which is
        // posted the same way when it returns. Both then travel to the web
        // process over one connection, which keeps their order.
        if (std::this_thread::get_id() == m_ui_thread) {
            if (m_page) m_page->dispatch(event, to_json_text(payload));
            return;
        }
        post_to_ui([this, event = std::string(event), text = to_json_text(payload)] {
            if (m_page) m_page->dispatch(event, text);
        });
    }

    void post_to_ui(std::function<void()> task) override {
        // g_idle_add is safe from any thread and always runs the task later,
        // from the main loop.
        g_idle_add_full(G_PRIORITY_DEFAULT, &GtkApp::run_task, new std::function<void()>(std::move(task)),
                        [](gpointer task) { delete static_cast<std::function<void()>*>(task); });
    }

    Result<void> create_tray(const TraySpec& spec, TrayHandlers handlers) override {
        auto tray = GtkTray::create(*this, spec, std::move(handlers));
        if (!tray) return std::move(tray).take_error();
        m_tray = std::move(tray).value();
        return {};
    }

    void exit(int code) override {
        m_exit_code = code;
        // Posted, so that an exit asked for before the loop runs still ends it.
        post_to_ui([] {
            if (gtk_main_level() > 0) gtk_main_quit();
        });
    }

    void restart() override {
        m_restart = true;
        exit(0);
    }

private:
    static gboolean run_task(gpointer task) {
        try {
            (*static_cast<std::function<void()>*>(task))();
        } catch (const std::exception& e) {
            std::cerr << "tidewharf-host: a task on the UI thread failed: " << e.what() << '\n';
        } catch (...) {
            std::cerr << "tidewharf-host: a task on the UI thread failed\n";
        }
        return G_SOURCE_REMOVE;
    }

    // A second launch asked us to come forward.
    static void on_activate(GApplication*, gpointer self) {
        auto* app = static_cast<GtkApp*>(self);
        if (!app->m_main) return;
        (void)app->m_main->show();
        (void)app->m_main->set_focus();
    }

    void teardown() {
        m_tray.reset();
        m_main.reset();
        m_page.reset();
    }

    void start_fresh_copy() {
        // The fresh copy must find the single-instance name free, or it
        // would hand over to us and end.
        release_instance_name();
        os::ProcessOptions child;
        child.program = m_options.executable.string();
        child.args = m_options.args;
        if (auto started = os::spawn_detached(child); !started) {
            std::cerr << "tidewharf-host: cannot restart: " << started.error() << '\n';
        }
    }

    void release_instance_name() {
        GDBusConnection* bus = g_application_get_dbus_connection(m_instance);
        if (!bus || m_options.automation == Automation::on) return;
        GVariant* released = g_dbus_connection_call_sync(
            bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ReleaseName",
            g_variant_new("(s)", m_options.application_id.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
            nullptr);
        if (released) g_variant_unref(released);
    }

    GtkOptions m_options;
    GApplication* m_instance;
    const std::thread::id m_ui_thread = std::this_thread::get_id();
    std::unique_ptr<Page> m_page;
    std::unique_ptr<GtkMainWindow> m_main;
    std::unique_ptr<GtkTray> m_tray;
    std::atomic<int> m_exit_code{0};
    std::atomic<bool> m_restart{false};
};

}  // namespace

Result<GtkStart> make_gtk_app(GtkOptions options) {
    // The page is a small dashboard: the interpreter runs it fast enough, and
    // without the JIT's compiler threads and code pools the web process
    // stays about 8 MiB smaller. Set before any thread or web process exists;
    // a value from the user's environment wins.
    g_setenv("JSC_useJIT", "0", FALSE);
    if (!gtk_init_check(nullptr, nullptr)) return fail("cannot open the display; is DISPLAY set?");

    const GApplicationFlags flags =
        options.automation == Automation::on ? G_APPLICATION_NON_UNIQUE : G_APPLICATION_DEFAULT_FLAGS;
    GApplication* instance = g_application_new(options.application_id.c_str(), flags);
    GError* error = nullptr;
    if (!g_application_register(instance, nullptr, &error)) {
        // Still usable, only not unique.
        std::cerr << "tidewharf-host: cannot claim the single-instance name: " << error->message << '\n';
        g_error_free(error);
    } else if (g_application_get_is_remote(instance)) {
        g_application_activate(instance);
        if (GDBusConnection* bus = g_application_get_dbus_connection(instance)) {
            g_dbus_connection_flush_sync(bus, nullptr, nullptr);
        }
        g_object_unref(instance);
        return GtkStart{};
    }
    return GtkStart{std::make_unique<GtkApp>(std::move(options), instance)};
}

}  // namespace tw::desktop
