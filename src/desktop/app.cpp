#include "desktop/app.h"

#include <exception>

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

}  // namespace

App::App(WorkerPool::StartThread start_worker) : m_workers(4, std::move(start_worker)) {}

App::~App() = default;

void App::invoke(const std::string& name, const Json& args, Reply reply) {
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
    if (!queued) (*shared_reply)(fail("command `" + name + "` failed: " + queued.error()));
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

Result<void> App::run_setup_hook() {
    auto outcome = m_setup ? m_setup(*this) : Result<void>{};
    m_commands.seal();
    return outcome;
}

}  // namespace tw::desktop
