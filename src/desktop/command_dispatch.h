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
// thread or on the worker pool it owns, and answered exactly once.
class CommandDispatch {
public:
    // Handlers get `app`; worker threads come from `start_worker`; a worker
    // command's answer travels to the UI thread through `post_to_ui`, and
    // every answer is reported to `answered` after the caller's reply has
    // run.
    CommandDispatch(App& app, WorkerPool::StartThread start_worker, PostToUi post_to_ui,
                    std::function<void()> answered)
        : m_app(app),
          m_post_to_ui(std::move(post_to_ui)),
          m_answered(std::move(answered)),
          m_workers(4, std::move(start_worker)) {}

    CommandRegistry& table() { return m_table; }
    // The pool of worker commands, which the shell's background work
    // shares.
    WorkerPool& workers() { return m_workers; }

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
    PostToUi m_post_to_ui;
    std::function<void()> m_answered;
    // Service work waits for its lock on a worker; more threads than one keep
    // the other worker commands moving meanwhile. Last, so that its workers
    // are joined before the rest goes.
    WorkerPool m_workers;
};

}  // namespace tw::desktop
