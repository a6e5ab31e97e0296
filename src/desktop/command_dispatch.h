#pragma once

#include <functional>
#include <string>

#include "desktop/command_registry.h"
#include "desktop/worker_pool.h"
#include "os/json.h"
#include "os/result.h"

namespace tw::desktop {

class App;

using Reply = std::function<void(Result<Json>)>;
// Runs a task on the UI thread, later (`App::post_to_ui`).
using PostToUi = std::function<void(std::function<void()> task)>;

// How a call reaches its command: looked up in the table, run on the UI
// thread or the worker pool, and answered exactly once.
class CommandDispatch {
public:
    // Handlers get `app`; a worker command's answer travels to the UI
    // thread through `post_to_ui`, and every answer is reported to
    // `answered` after the caller's reply has run.
    CommandDispatch(App& app, WorkerPool& workers, PostToUi post_to_ui, std::function<void()> answered)
        : m_app(app), m_workers(workers), m_post_to_ui(std::move(post_to_ui)), m_answered(std::move(answered)) {}

    CommandRegistry& table() { return m_table; }

    // Calls a command from the UI thread. UI-thread commands answer before
    // this returns; worker commands answer later, on the UI thread. Every
    // call gets exactly one answer, also for unknown names, handlers that
    // throw and work the pool cannot take.
    // NOTE: on every backend a command's events reach the page before its
    // answer. A UI-thread command is answered as soon as it returns, so an
    // event emitted on the UI thread is delivered at once; a worker
    // command's answer travels through `post_to_ui` after it returns, so an
    // event emitted on another thread is delivered at once, or posted the
    // same way ahead of that answer.
    void invoke(const std::string& name, const Json& args, Reply reply);

private:
    CommandRegistry m_table;
    App& m_app;
    WorkerPool& m_workers;
    PostToUi m_post_to_ui;
    std::function<void()> m_answered;
};

}  // namespace tw::desktop
