#include "desktop/app.h"

#include <algorithm>
#include <exception>
#include <iostream>

#include "desktop/change_coalescer.h"
#include "os/dev_log.h"

namespace tw::desktop {
namespace {

Result<Json> call_guarded(const std::string& name, const CommandRegistry::Command& command, App& app,
                          const Json& args) {
    try {
        return command.call(app, args);
    } catch (const std::exception& e) {
        return fail("command `" + name + "` failed: " + e.what());
    } catch (...) {
        return fail("command `" + name + "` failed");
    }
}

// How often a burst of changes reaches the page at most.
constexpr auto change_gap = std::chrono::milliseconds(50);

// What a running watch shares with its delayed checks, which find it gone
// once the watch has ended.
struct Coalesced {
    ChangeCoalescer rule{change_gap};
    std::function<void()> on_change;
};

class CoalescedWatching final : public Watching {
public:
    CoalescedWatching(std::shared_ptr<Coalesced> coalesced, std::unique_ptr<Watching> monitor)
        : m_coalesced(std::move(coalesced)), m_monitor(std::move(monitor)) {}

private:
    std::shared_ptr<Coalesced> m_coalesced;
    std::unique_ptr<Watching> m_monitor;
};

}  // namespace

Result<std::unique_ptr<Watching>> App::watch_folder(FolderWatchSpec spec, std::function<void()> on_change) {
    auto watch = TW_TRY(os::FolderWatch::open(std::move(spec.folder), std::move(spec.names)));
    auto coalesced = std::make_shared<Coalesced>();
    coalesced->on_change = std::move(on_change);
    std::weak_ptr<Coalesced> weak = coalesced;
    auto on_changes = [this, weak] {
        const auto shared = weak.lock();
        if (!shared) return;
        const auto now = ChangeCoalescer::Clock::now();
        const auto decision = shared->rule.changed(now);
        if (decision.act == ChangeCoalescer::Act::call) {
            shared->on_change();
        } else if (decision.act == ChangeCoalescer::Act::check_later) {
            const auto wait = std::chrono::ceil<std::chrono::milliseconds>(decision.at - now);
            post_to_ui_after(wait, [weak] {
                const auto again = weak.lock();
                if (again && again->rule.check(ChangeCoalescer::Clock::now())) again->on_change();
            });
        }
    };
    auto monitor = TW_TRY(monitor_folder(std::move(watch), std::move(on_changes)));
    return std::unique_ptr<Watching>(std::make_unique<CoalescedWatching>(std::move(coalesced), std::move(monitor)));
}

void App::page_presence_changed(bool present) {
    if (present == m_page_present) return;
    m_page_present = present;
    if (m_page_presence) m_page_presence(present);
}

App::App(WorkerPool::StartThread start_worker) : m_workers(4, std::move(start_worker)) {}

App::~App() = default;

void App::invoke(const std::string& name, const Json& args, Reply given_reply) {
    Reply reply = [this, given_reply = std::move(given_reply)](Result<Json> result) {
        given_reply(std::move(result));
        answered();
    };
    const auto* command = m_commands.find(name);
    if (!command) {
        reply(fail("unknown command: " + name));
        return;
    }
    if (command->runs_on == RunsOn::ui) {
        reply(call_guarded(name, *command, *this, args));
        return;
    }
    // The reply is shared so that it is still ours when the pool refuses the task.
    auto shared_reply = std::make_shared<Reply>(std::move(reply));
    auto queued = m_workers.submit([this, name, command, args, shared_reply] {
        auto result = std::make_shared<Result<Json>>(call_guarded(name, *command, *this, args));
        post_to_ui([shared_reply, result] { (*shared_reply)(std::move(*result)); });
    });
    if (!queued) (*shared_reply)(queued.error_with("command `" + name + "` failed"));
}

void App::run_on_worker(std::function<void()> task) {
    if (auto queued = m_workers.submit(std::move(task)); !queued) os::dev_warning("worker", queued.error());
}

void App::spawn_background(std::function<void()> task) {
    std::lock_guard lock(m_background_mutex);
    m_background.emplace_back(std::move(task));
}

void App::wait_background() {
    m_workers.wait_idle();
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(m_background_mutex);
        threads.swap(m_background);
    }
    for (auto& thread : threads) thread.join();
}

int App::run(const Context& context) {
    auto created = create_main_window(context.main_window);
    if (!created) {
        std::cerr << "tidewharf-host: " << created.error() << '\n';
        return 1;
    }
    m_main = std::move(created).value();
    if (context.main_window.visible) {
        m_main->show();
        m_main->set_focus();
    }
    auto setup = m_setup ? m_setup(*this) : Result<void>{};
    m_commands.seal();
    if (!setup) {
        std::cerr << "tidewharf-host: start-up failed: " << setup.error() << '\n';
        return 1;
    }
    return run_event_loop();
}

Window* App::window(std::string_view label) { return m_main && m_main->label() == label ? m_main.get() : nullptr; }

bool App::is_sticky(std::string_view event) const {
    return std::find(m_sticky_events.begin(), m_sticky_events.end(), event) != m_sticky_events.end();
}

void App::close_requested(Window& window) {
    if (window.decide_close() == CloseDecision::cancel) return;
    window.hide();
    exit(0);
}

void App::exit(int code) {
    m_exit_code = code;
    end_event_loop();
}

void App::after_first_answer(std::function<void()> hook) {
    {
        std::lock_guard lock(m_answer_mutex);
        if (!m_answered) {
            m_after_first_answer = std::move(hook);
            return;
        }
    }
    hook();
}

void App::answered() {
    if (m_answered.load()) return;
    std::function<void()> hook;
    {
        std::lock_guard lock(m_answer_mutex);
        if (m_answered) return;
        m_answered = true;
        hook = std::exchange(m_after_first_answer, nullptr);
    }
    if (hook) hook();
}

std::optional<int> App::exit_code() const {
    const int code = m_exit_code;
    if (code < 0) return std::nullopt;
    return code;
}

}  // namespace tw::desktop
