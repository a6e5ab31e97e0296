/*
 * Delivers a command's answer whichever way the command ran: directly for a UI command, through a
 * posted task for a worker command, and at once for an unknown name or a refused task.
 */
#include "desktop/command_dispatch.h"

#include <exception>
#include <memory>

namespace tw::desktop {
namespace {

Result<Json> call_guarded(const std::string& name, const CommandRegistry::Command& command, App& app,
                          const Json& args) {
    // An exception that got past this point would skip the reply and leave the call unanswered.
    try {
        return command.call(app, args);
    } catch (const std::exception& e) {
        return fail("command `" + name + "` failed: " + e.what());
    } catch (...) {
        return fail("command `" + name + "` failed");
    }
}

}  // namespace

void CommandDispatch::invoke(const std::string& name, const Json& args, Reply given_reply) {
    Reply reply = [this, given_reply = std::move(given_reply)](Result<Json> result) {
        // The caller's reply runs first, so `m_answered` is told only after the answer was handed
        // over.
        given_reply(std::move(result));
        if (m_answered) m_answered();
    };
    const auto* command = m_table.find(name);
    if (!command) {
        reply(fail("unknown command: " + name));
        return;
    }
    if (command->runs_on == RunsOn::ui) {
        reply(call_guarded(name, *command, m_app, args));
        return;
    }
    // The reply is shared so that it is still ours when the pool refuses the task.
    auto shared_reply = std::make_shared<Reply>(std::move(reply));
    // The task keeps a bare pointer to the command, which relies on the workers being joined
    // before `m_table` is destroyed.
    auto queued = m_workers.submit([this, name, command, args, shared_reply] {
        auto result = std::make_shared<Result<Json>>(call_guarded(name, *command, m_app, args));
        m_post_to_ui([shared_reply, result] { (*shared_reply)(std::move(*result)); });
    });
    if (!queued) (*shared_reply)(queued.error_with("command `" + name + "` failed"));
}

}  // namespace tw::desktop
