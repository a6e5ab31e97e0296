/*
 * Checks the command table and the worker pool behind it. A call is looked up by name, its
 * arguments are parsed into the handler's argument type, and the handler then runs on the UI
 * thread or on a worker; a failure at any of these steps has to come back as an error answer. Some
 * tests use the full shell with its real commands, others a bare HeadlessApp with small handlers
 * of their own, and two replace the function that starts threads to make starting fail.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "harness.h"
#include "shell/commands.h"

namespace tw::shell {
namespace {

namespace fs = std::filesystem;
using test::call;
using test::ShellHarness;

TEST(CommandTable, RegistersTheCommandsThatExist) {
    desktop::CommandRegistry registry;
    register_commands(registry);
    // Compares the whole list in alphabetical order, so adding or removing a command means
    // changing it here as well.
    EXPECT_EQ(registry.names(),
              (std::vector<std::string>{"check_for_update", "clear_logs", "complete_setup", "debug_paths", "get_config",
                                        "get_diagnostics", "get_logs", "get_pairing_payload", "get_status",
                                        "install_update", "notify", "refresh_bundled_runtime", "save_config_cmd",
                                        "set_remote_relay_url", "show_main_window", "start_all", "start_bridge",
                                        "stop_all", "stop_bridge"}));
    // Starts and stops may wait minutes for npm, and the runtime commands
    // wait for them: never on the UI thread.
    for (const char* name : {"start_all", "start_bridge", "stop_all", "stop_bridge", "refresh_bundled_runtime",
                             "debug_paths", "get_diagnostics", "check_for_update", "install_update"})
        EXPECT_EQ(registry.find(name)->runs_on, desktop::RunsOn::worker) << name;
    EXPECT_EQ(registry.find("get_status")->runs_on, desktop::RunsOn::ui);
}

// One call that must be refused, with the exact error text expected.
struct RejectCase {
    std::string command;
    Json args;
    std::string error;
};

TEST(CommandRegistry, RejectsBadCallsBeforeAnyHandlerRuns) {
    ShellHarness h;
    h.run([&](desktop::HeadlessApp& app) {
        for (const auto& c : std::vector<RejectCase>{
                 {"no_such_command", Json::object(), "unknown command: no_such_command"},
                 {"set_remote_relay_url", Json::object(),
                  "invalid args `url` for command `set_remote_relay_url`: missing required key url"},
                 {"set_remote_relay_url", {{"url", nullptr}},
                  "invalid args `url` for command `set_remote_relay_url`: expected a string, found null"},
                 {"notify", {{"title", "t"}, {"body", 3}},
                  "invalid args `body` for command `notify`: expected a string, found number"},
                 {"save_config_cmd", {{"config", "x"}},
                  "invalid args `config` for command `save_config_cmd`: expected an object, found string"},
                 {"save_config_cmd", {{"config", {{"auto_start", "yes"}}}},
                  "invalid args `config` for command `save_config_cmd`: invalid type for `auto_start`: expected a "
                  "boolean, found string"},
                 {"save_config_cmd", Json::array(),
                  "invalid args `config` for command `save_config_cmd`: arguments must be a JSON object"},
             }) {
            // The message names the argument first and then what is wrong with it, so a bad field
            // inside `config` is reported under `config`. Arguments that are no JSON object at all
            // are reported the same way, against the key the command asked for.
            auto result = call(app, c.command, c.args);
            ASSERT_FALSE(result.ok()) << c.command;
            EXPECT_EQ(result.error(), c.error);
        }
        // The refused save left the configuration alone.
        EXPECT_EQ(call(app, "get_config").value()["auto_start"], false);
    });
    // No configuration file exists after the run, so the refused saves did not write one either.
    EXPECT_FALSE(fs::exists(h.config_file()));
}

// Argument type for the "count" handler. from_args turns the raw JSON into the struct or returns
// the reader's error, and on an error the handler is not called.
struct CountArgs {
    std::string name;
    static Result<CountArgs> from_args(const desktop::ArgReader& args) {
        auto name = args.string("name");
        if (!name) return std::move(name).take_error();
        return CountArgs{std::move(name).value()};
    }
};

TEST(CommandRegistry, ThrowingHandlersBecomeErrorsAndWorkersAnswer) {
    desktop::HeadlessApp app({}, {});
    int ran = 0;
    app.commands().table().add<CountArgs>("count", desktop::RunsOn::ui, [&](desktop::App&, CountArgs) -> Result<Json> {
        ++ran;
        return Json(ran);
    });
    app.commands().table().add<desktop::NoArgs>("explode", desktop::RunsOn::worker,
                                        [](desktop::App&, desktop::NoArgs) -> Result<Json> {
                                            throw std::runtime_error("boom");
                                        });
    app.commands().table().add<desktop::NoArgs>("slow", desktop::RunsOn::worker,
                                        [](desktop::App&, desktop::NoArgs) -> Result<Json> { return Json("done"); });

    EXPECT_FALSE(call(app, "count", {{"name", 1}}).ok());
    // Still 0, so the wrong type for `name` was refused before the handler. The next call is
    // therefore the first to run it and answers 1.
    EXPECT_EQ(ran, 0);
    EXPECT_EQ(call(app, "count", {{"name", "x"}}).value(), 1);
    // The exception was thrown on a worker, yet it reaches the caller as an error with the
    // command's name in front.
    EXPECT_EQ(call(app, "explode").error(), "command `explode` failed: boom");
    EXPECT_EQ(call(app, "slow").value(), "done");
}

TEST(CommandRegistry, AThrowingWorkerTaskLeavesTheProcessAndThePoolRunning) {
    desktop::HeadlessApp app({}, {});
    app.commands().table().add<desktop::NoArgs>("slow", desktop::RunsOn::worker,
                                        [](desktop::App&, desktop::NoArgs) -> Result<Json> { return Json("done"); });
    // The tray's start and stop run this way, with nobody to answer.
    app.workers().run([] { throw std::runtime_error("boom"); });
    // An int is not a std::exception, so a handler for that type alone would miss it, and an
    // exception that leaves a thread's function ends the process.
    app.workers().run([] { throw 42; });
    // Both throwing tasks must be over before the next call, so that its answer shows the pool
    // surviving them.
    app.workers().wait_idle();
    EXPECT_EQ(call(app, "slow").value(), "done");
}

// Stands in for thread creation and fails once `allowed` threads have started. The starter keeps a
// pointer to this object, so it must outlive the app; the tests declare it first.
struct WorkerStarts {
    int allowed = 0;  // how many threads may start before starting fails
    std::atomic<int> attempts = 0;
    desktop::WorkerPool::StartThread starter() {
        return [this](std::function<void()> body) -> Result<std::thread> {
            // Refused attempts are counted too. With `allowed` at 1, the first attempt sees 0 and
            // starts a thread, and the second sees 1 and fails.
            if (attempts++ >= allowed) return fail("Resource temporarily unavailable");
            return std::thread(std::move(body));
        };
    }
};

TEST(CommandRegistry, AWorkerThatCannotStartIsAnErrorAnswer) {
    WorkerStarts starts;
    desktop::HeadlessApp app({}, {}, starts.starter());
    app.commands().table().add<desktop::NoArgs>("slow", desktop::RunsOn::worker,
                                        [](desktop::App&, desktop::NoArgs) -> Result<Json> { return Json("done"); });
    EXPECT_EQ(call(app, "slow").error(), "command `slow` failed: cannot start a worker thread: Resource temporarily "
                                         "unavailable");
    // With no thread to run it, the task is dropped and not kept for later.
    app.workers().run([] { FAIL() << "a refused task must not run later"; });
    // Nothing was queued, so nothing is waited for.
    app.workers().wait_idle();
    // One attempt for the command and one for the plain task: a refused start is not tried again
    // for the same task.
    EXPECT_EQ(starts.attempts, 2);
}

TEST(CommandRegistry, OneWorkerIsEnoughWhenMoreCannotStart) {
    WorkerStarts starts{.allowed = 1};
    desktop::HeadlessApp app({}, {}, starts.starter());
    std::mutex gate;
    // Held by the test while the calls are made, so the single worker blocks inside the first
    // handler and the other calls pile up behind it.
    std::unique_lock held(gate);
    app.commands().table().add<desktop::NoArgs>("gated", desktop::RunsOn::worker,
                                        [&gate](desktop::App&, desktop::NoArgs) -> Result<Json> {
                                            std::lock_guard pass(gate);
                                            return Json("through");
                                        });
    std::atomic<int> answers = 0;
    for (int i = 0; i < 3; ++i)
        app.commands().invoke("gated", Json::object(), [&answers](Result<Json> result) {
            EXPECT_EQ(result.value(), "through");
            ++answers;
        });
    // Must come before wait_idle, which would otherwise wait for a worker that is itself waiting
    // for this mutex.
    held.unlock();
    app.workers().wait_idle();
    // The one worker went through all three calls, so a refused second thread does not lose a task
    // when another worker is there to take it.
    EXPECT_EQ(answers, 3);
    EXPECT_GE(starts.attempts, 2);  // more were asked for and refused
}

TEST(CommandRegistry, TheTableIsFixedOnceStartUpIsDone) {
    ShellHarness h;
    h.run([&](desktop::HeadlessApp& app) {
        EXPECT_TRUE(app.commands().table().sealed());
        // Once the table is sealed, add has no effect, whether the name is new or already
        // registered.
        app.commands().table().add<desktop::NoArgs>("late", desktop::RunsOn::ui,
                                            [](desktop::App&, desktop::NoArgs) -> Result<Json> { return Json(1); });
        app.commands().table().add<desktop::NoArgs>("get_config", desktop::RunsOn::ui,
                                            [](desktop::App&, desktop::NoArgs) -> Result<Json> { return Json(1); });
        EXPECT_EQ(app.commands().table().find("late"), nullptr);
        EXPECT_EQ(call(app, "late").error(), "unknown command: late");
        // The second handler would have answered the number 1; an object shows that the first
        // registration still serves the call.
        EXPECT_TRUE(call(app, "get_config").value().is_object());
    });
}

}  // namespace
}  // namespace tw::shell
