#include "desktop/app.h"

#include <exception>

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

App::App() = default;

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
    m_workers.submit([this, name, command, args, reply = std::move(reply)]() mutable {
        auto result = std::make_shared<Result<Json>>(call_guarded(name, *command, *this, args));
        post_to_ui([reply = std::move(reply), result] { reply(std::move(*result)); });
    });
}

void App::run_on_worker(std::function<void()> task) { m_workers.submit(std::move(task)); }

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
    if (!m_setup) return {};
    return m_setup(*this);
}

}  // namespace tw::desktop
