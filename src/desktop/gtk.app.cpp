// Names our lines in GLib's log; the benchmark turns them on with
// G_MESSAGES_DEBUG=tidewharf-host. Must precede every GLib header.
#define G_LOG_DOMAIN "tidewharf-host"

#include "desktop/gtk.app.h"

#include <glib-unix.h>
#include <gtk/gtk.h>

#include <chrono>
#include <exception>
#include <iostream>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "desktop/gtk.page.h"
#include "desktop/gtk.ref.h"
#include "desktop/gtk.tray.h"
#include "desktop/gtk.window.h"
#include "desktop/view_release.h"
#include "os/memory.h"
#include "os/process.h"

namespace tw::desktop {
namespace {

// How long a page has to give its state before its view goes without it;
// a working page answers in milliseconds.
constexpr std::chrono::milliseconds kept_state_wait{5000};

// The file monitor's descriptor as a source of the main loop: its changes
// are taken on the UI thread, with no thread or timer of our own.
class GtkWatching final : public Watching {
public:
    GtkWatching(os::FolderWatch watch, std::function<void()> on_changes)
        : m_watch(std::move(watch)),
          m_on_changes(std::move(on_changes)),
          m_source(g_unix_fd_add_full(G_PRIORITY_DEFAULT, m_watch.descriptor(), G_IO_IN, &GtkWatching::on_readable,
                                      this, nullptr)) {}

private:
    static gboolean on_readable(gint, GIOCondition, gpointer self) {
        auto* watching = static_cast<GtkWatching*>(self);
        if (watching->m_watch.take_changes()) watching->m_on_changes();
        return G_SOURCE_CONTINUE;
    }

    os::FolderWatch m_watch;
    std::function<void()> m_on_changes;
    // Goes first, before the descriptor it watches.
    gtk::Source m_source;
};

class GtkApp final : public App {
public:
    GtkApp(GtkOptions options, gtk::Object<GApplication> instance)
        : App(&GtkApp::monitor_folder),
          m_options(std::move(options)),
          m_instance(std::move(instance)),
          m_release(m_options.view_release_delay) {
        lifecycle().set_instance_name({[this] { release_instance_name(); }, [this] { reclaim_instance_name(); }});
        m_signals.emplace_back(m_instance.get(), "activate", G_CALLBACK(&GtkApp::on_activate), this);
        // On the session bus too, where another process may ask us to quit.
        const auto quit = gtk::take(g_simple_action_new("quit", nullptr));
        m_signals.emplace_back(quit.get(), "activate", G_CALLBACK(&GtkApp::on_quit), this);
        g_action_map_add_action(G_ACTION_MAP(m_instance.get()), G_ACTION(quit.get()));
    }

    ~GtkApp() override {
        // Nothing may post to us once we are gone.
        commands().workers().wait_idle();
        teardown();
        g_action_map_remove_action(G_ACTION_MAP(m_instance.get()), "quit");
    }

    GtkApp(const GtkApp&) = delete;
    GtkApp& operator=(const GtkApp&) = delete;

    void emit(std::string_view event, const Json& payload) override {
        // In the order the App promises: on the UI thread at once, from
        // another thread posted ahead of the worker's answer. Deliveries and
        // answers then travel to the web process over one connection, which
        // keeps their order.
        if (std::this_thread::get_id() == m_ui_thread) {
            deliver(std::string(event), to_json_text(payload));
            return;
        }
        post_to_ui([this, event = std::string(event), text = to_json_text(payload)] { deliver(event, text); },
                   std::nullopt);
    }

    void post_to_ui(std::function<void()> task, std::optional<std::chrono::milliseconds> delay) override {
        if (!delay) {
            // g_idle_add is safe from any thread and always runs the task
            // later, from the main loop.
            g_idle_add_full(G_PRIORITY_DEFAULT, &GtkApp::run_task, new std::function<void()>(std::move(task)),
                            [](gpointer task) { delete static_cast<std::function<void()>*>(task); });
            return;
        }
        g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(std::max<std::chrono::milliseconds::rep>(delay->count(), 0)),
                           &GtkApp::run_task, new std::function<void()>(std::move(task)),
                           [](gpointer task) { delete static_cast<std::function<void()>*>(task); });
    }

    void set_tray_look(const TrayLook& look) override {
        if (!m_tray) return;
        m_tray->set_title(look.tooltip);
        m_tray->set_icon(look.icon);
    }

    Window* main_window() override { return m_main_window.get(); }

    Result<void> create_tray(const TraySpec& spec, TrayHandlers handlers) override {
        m_tray = TW_TRY(GtkTray::create(*this, spec, std::move(handlers),
                                        {[this] { tray_menu_opened(); }, [this] { tray_menu_closed(); }}));
        return {};
    }

private:
    // The file monitor's descriptor as a source of the main loop.
    static Result<std::unique_ptr<Watching>> monitor_folder(os::FolderWatch watch, std::function<void()> on_changes) {
        return std::unique_ptr<Watching>(std::make_unique<GtkWatching>(std::move(watch), std::move(on_changes)));
    }

    void release_instance_name() {
        call_bus("ReleaseName", g_variant_new("(s)", m_options.application_id.c_str()));
    }

    void reclaim_instance_name() {
        // Do not queue: a copy that holds the name now is one the user
        // started meanwhile, and it keeps it.
        constexpr guint32 do_not_queue = 4;
        call_bus("RequestName", g_variant_new("(su)", m_options.application_id.c_str(), do_not_queue));
    }

    Result<Window*> create_main_window(const WindowConfig& config) override {
        PageHandlers handlers{
            [this](const std::string& command, const Json& args, Reply reply) {
                m_release.command_sent();
                commands().invoke(command, args, [this, reply = std::move(reply)](Result<Json> result) {
                    reply(std::move(result));
                    m_release.command_answered();
                    // A release that waited for this answer may be due now.
                    if (m_release.commands_awaiting_answer() == 0 && !m_release_timer.running()) reconsider_release();
                });
            },
            [this](PageWindowAction action) -> Result<void> {
                auto* main = main_window();
                if (!main) return fail("main window not found");
                if (action == PageWindowAction::show) {
                    main->show();
                } else {
                    main->set_focus();
                }
                return {};
            },
            [this] { lifecycle().exit(0); },
            [this] {
                for (const auto& held : m_release.view_loaded()) m_page->dispatch(held.name, held.payload_json, true);
            },
        };
        m_page = TW_TRY(Page::create(m_options.automation, std::move(handlers)));
        m_page_path = config.url;
        // A window that shows at start-up asks for its page before the
        // window is built: WebKit starts its processes while GTK builds and
        // maps the window. Otherwise the page is made when the window first
        // shows.
        GtkWidget* view = config.visible ? make_view(ViewFor::show) : nullptr;
        m_main_window = std::make_unique<GtkMainWindow>(
            config, MainWindowHooks{
                        [this](Window& window) { lifecycle().close_requested(window); },
                        [this] { g_action_group_activate_action(G_ACTION_GROUP(m_instance.get()), "quit", nullptr); },
                        [this] { open_page(); },
                        [this] {
                            m_release.window_shown(ViewRelease::Clock::now());
                            reconsider_release();
                        },
                        [this] {
                            m_release.window_hidden(ViewRelease::Clock::now());
                            reconsider_release();
                        },
                    });
        if (view) m_main_window->hold(view);
        g_debug("main window built");
        return m_main_window.get();
    }

    // On the UI thread: to a page that has loaded at once; while it is away
    // or loading, a sticky event waits for its load and the rest is dropped.
    void deliver(const std::string& event, const std::string& payload_json) {
        if (m_release.admit({event, payload_json}, page_presence().is_sticky(event)))
            m_page->dispatch(event, payload_json, false);
    }

    void open_page() {
        if (m_release.needs_view()) m_main_window->hold(make_view(ViewFor::show));
    }

    // The menu may bring a show: a missing view is made now, while the
    // window stays hidden, so that the page loads while the user chooses.
    void tray_menu_opened() {
        if (m_release.menu_opened(ViewRelease::Clock::now()) && m_main_window)
            m_main_window->hold(make_view(ViewFor::menu));
        reconsider_release();
    }

    void tray_menu_closed() {
        m_release.menu_closed(ViewRelease::Clock::now());
        reconsider_release();
    }

    enum class ViewFor { show, menu };

    // The web view, loading the page.
    GtkWidget* make_view(ViewFor what) {
        GtkWidget* view = m_page->open(m_page_path, m_kept_state);
        g_debug("page requested");
        if (what == ViewFor::menu) {
            m_release.view_prewarmed();
        } else {
            m_release.view_created();
        }
        page_presence().set(true);
        return view;
    }

    // Releases the view, or sets a timer for when it may be due.
    void reconsider_release() {
        m_release_timer.stop();
        if (m_state_timer.running()) return;  // the page's state is on its way; its answer decides again
        const ViewRelease::Decision decision = m_release.decide(ViewRelease::Clock::now());
        if (decision.act == ViewRelease::Act::check_later) {
            m_release_timer.start(std::chrono::ceil<std::chrono::milliseconds>(decision.after),
                                  [this] { reconsider_release(); });
        } else if (decision.act == ViewRelease::Act::release) {
            release_page();
        }
    }

    // The page's state first, so that the next page comes back where the
    // user left this one. A page that does not answer in time (its script
    // stuck in a loop) is released without it.
    void release_page() {
        // Made for the menu and never shown: what the last page kept stands.
        if (m_release.prewarmed()) {
            finish_release(std::nullopt);
            return;
        }
        const unsigned request = ++m_state_request;
        m_state_timer.start(kept_state_wait, [this] { state_not_given(); });
        m_page->take_kept_state([this, request](std::optional<std::string> state) {
            // An answer after the wait ended finds its request superseded.
            if (request == m_state_request && m_state_timer.running()) finish_release(std::move(state));
        });
    }

    void state_not_given() {
        g_debug("the page gave no state in %lld ms; released without it",
                static_cast<long long>(kept_state_wait.count()));
        // What an earlier page kept may be stale by now: the user worked in
        // this one. The next page starts afresh.
        m_kept_state.reset();
        finish_release(std::nullopt);
    }

    void finish_release(std::optional<std::string> state) {
        m_state_timer.stop();
        // The window came back, or the page sent a command, meanwhile.
        if (m_release.decide(ViewRelease::Clock::now()).act != ViewRelease::Act::release) {
            reconsider_release();
            return;
        }
        // A page that kept nothing (it never loaded far enough to ask the
        // page channel to keep) passes on what its predecessor kept.
        if (state) m_kept_state = std::move(state);
        m_page->close();
        m_release.view_released();
        page_presence().set(false);
        g_debug("view released");
        // Once GTK's and WebKit's teardown has run, the hidden host gives
        // back what it no longer uses: the heap's free pages, and its hold
        // on the read-only data of the web engine's libraries and the
        // others, which stays in the page cache for the next show.
        g_idle_add_full(G_PRIORITY_LOW, [](gpointer) -> gboolean {
            const bool trimmed = os::trim_heap();
            const auto dropped = os::drop_library_data();
            g_debug("gave back memory: heap %s, %zu MiB of the libraries' read-only data let go",
                    trimmed ? "trimmed" : "as it was", dropped ? *dropped >> 20 : 0);
            return G_SOURCE_REMOVE;
        }, nullptr, nullptr);
    }

    int run_event_loop() override {
        g_debug("main loop running");
        gtk_main();
        teardown();
        // A quit asked over the bus is answered after its action returns;
        // without the flush that answer may be lost with the process.
        if (GDBusConnection* bus = g_application_get_dbus_connection(m_instance.get())) {
            g_dbus_connection_flush_sync(bus, nullptr, nullptr);
        }
        return lifecycle().exit_code().value_or(0);
    }

    void end_event_loop() override {
        // Posted, so that an exit asked for before the loop runs still ends it.
        post_to_ui([] {
            if (gtk_main_level() > 0) gtk_main_quit();
        }, std::nullopt);
    }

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
        auto* main = static_cast<GtkApp*>(self)->main_window();
        if (!main) return;
        main->show();
        main->set_focus();
    }

    static void on_quit(GSimpleAction*, GVariant*, gpointer self) {
        auto* app = static_cast<GtkApp*>(self);
        if (app->m_options.quit) {
            app->m_options.quit(*app);
        } else {
            app->lifecycle().exit(0);
        }
    }

    // The view before the window that holds it.
    void teardown() {
        m_release_timer.stop();
        m_state_timer.stop();
        m_tray.reset();
        if (m_page) m_page->close();
        m_main_window.reset();
        m_page.reset();
    }

    // One call to the bus daemon about our name; the reply is not read.
    void call_bus(const char* method, GVariant* floating_parameters) {
        const gtk::Variant parameters = gtk::take_variant(floating_parameters);
        // A non-unique instance (WebDriver sessions) holds no name.
        GDBusConnection* bus = g_application_get_dbus_connection(m_instance.get());
        if (!bus || m_options.automation == Automation::on) return;
        const gtk::Variant reply(g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                             "org.freedesktop.DBus", method, parameters.get(),
                                                             nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr));
    }

    GtkOptions m_options;
    gtk::Object<GApplication> m_instance;
    const std::thread::id m_ui_thread = std::this_thread::get_id();
    std::unique_ptr<Page> m_page;
    std::string m_page_path;
    std::unique_ptr<GtkMainWindow> m_main_window;
    std::unique_ptr<GtkTray> m_tray;
    // The web view goes while the window stays hidden; see ViewRelease.
    ViewRelease m_release;
    gtk::Timer m_release_timer;
    // While the page is asked for its state: the wait's timer, and which
    // request an answer must belong to.
    gtk::Timer m_state_timer;
    unsigned m_state_request = 0;
    // What the last released page kept, for the next one.
    std::optional<std::string> m_kept_state;
    // Our handlers on the application and its quit action; they go first.
    std::vector<gtk::Connection> m_signals;
};

}  // namespace

Result<GtkStart> make_gtk_app(GtkOptions options) {
    // The page is a small dashboard: the interpreter runs it fast enough, and
    // without the JIT's compiler threads and code pools the web process
    // stays about 8 MiB smaller. Set before any thread or web process exists;
    // a value from the user's environment wins.
    g_setenv("JSC_useJIT", "0", FALSE);
    // Nothing of ours draws with OpenGL (the web view composites nothing),
    // yet GDK sets up GLX for every X display, WebKit's renderer of shared
    // GPU buffers sets up EGL, and so does its search for the GPU device it
    // hands the web process: each loads the GL driver, with its compiler,
    // into our process, about 30 MiB that would stay while the window hides
    // in the tray. Without them the view draws into shared memory and the
    // web process paints on the CPU, as they do without compositing anyway.
    // Set before the display opens; values from the user's environment win.
    g_setenv("GDK_GL", "disable", FALSE);
    g_setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", FALSE);
    g_setenv("WEBKIT_WEB_RENDER_DEVICE_FILE", "/dev/null", FALSE);
    // WebKit's memory-pressure monitor reads /proc/meminfo and the cgroup's
    // memory files on a thread of ours every 5 s (every second once memory
    // runs short) for as long as the host runs, hidden in the tray too, and
    // with it the web process reads its own smaps every 30 s: about half of
    // what a hidden host spent at rest (bench/README.md). What it would have
    // freed under pressure, the caches of a small page, the view's release
    // frees anyway. A value from the user's environment wins.
    g_setenv("WEBKIT_DISABLE_MEMORY_PRESSURE_MONITOR", "1", FALSE);

    // The instance first: a second launch is a request to show the running
    // copy's window, which it sends without opening the display.
    const GApplicationFlags flags =
        options.automation == Automation::on ? G_APPLICATION_NON_UNIQUE : G_APPLICATION_DEFAULT_FLAGS;
    auto instance = gtk::take(g_application_new(options.application_id.c_str(), flags));
    gtk::Error error;
    if (!g_application_register(instance.get(), nullptr, gtk::out(error))) {
        // Still usable, only not unique.
        std::cerr << "tidewharf-host: cannot claim the single-instance name: " << error->message << '\n';
    } else if (g_application_get_is_remote(instance.get())) {
        g_application_activate(instance.get());
        // Said aloud: after a rebuild, the copy in the tray is the old one.
        std::cerr << "tidewharf-host: another copy is already running; raised its window instead of starting "
                     "(quit it from its tray menu first to start this one)\n";
        if (GDBusConnection* bus = g_application_get_dbus_connection(instance.get())) {
            g_dbus_connection_flush_sync(bus, nullptr, nullptr);
        }
        return GtkStart{};
    }
    if (!gtk_init_check(nullptr, nullptr)) return fail("cannot open the display; is DISPLAY set?");
    return GtkStart{std::make_unique<GtkApp>(std::move(options), std::move(instance))};
}

}  // namespace tw::desktop
