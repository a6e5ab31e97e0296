/*
 * Checks how CommandDispatch carries a call from invoke through a handler to its reply. The
 * fixture stands in for the UI thread: tasks posted by workers pile up in a queue until the test
 * runs them, while replies and the answered callback write to one log. Comparing that log before
 * and after the queue runs shows both the order of answers and the thread they travel to. Worker
 * tests therefore wait for the pool first and run the queue second.
 */
#include "desktop/command_dispatch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "../support/recording_app.h"

// The dispatch on its own pool and its own way to the UI thread: a queue
// the test runs, so it sees where each answer travels. The app is only what
// handlers are given.
namespace tw::desktop {
namespace {

using Log = std::vector<std::string>;

struct Dispatching {
    explicit Dispatching(WorkerPool::StartThread start = WorkerPool::start_std_thread)
        : dispatch(
              app, std::move(start),
              [this](std::function<void()> task) {
                  std::lock_guard lock(mutex);
                  to_ui.push_back(std::move(task));
              },
              [this] { note("answered"); }) {}
    // Tasks still running post through `this` into mutex and to_ui. Those members are declared
    // after dispatch and so destroyed before it, which is why the pool must be idle before any
    // member goes.
    ~Dispatching() { dispatch.workers().wait_idle(); }

    void note(std::string what) {
        std::lock_guard lock(mutex);
        log.push_back(std::move(what));
    }
    // The result is flattened to one line, its JSON dumped, so a string keeps its quotes: "pong"
    // is logged as reply "pong" with the quotes, and 2 as reply 2.
    Reply reply() {
        return [this](Result<Json> result) { note(result ? "reply " + result->dump() : "error " + result.error()); };
    }
    // Runs what the workers posted to the UI thread so far.
    void run_ui_tasks() {
        std::vector<std::function<void()>> tasks;
        {
            // The queue is swapped out under the lock and run after it is released. The tasks log
            // through note, which takes the same non-recursive mutex, so running them inside this
            // block would deadlock.
            std::lock_guard lock(mutex);
            tasks.swap(to_ui);
        }
        for (auto& task : tasks) task();
    }

    test::RecordingApp app;
    CommandDispatch dispatch;
    std::mutex mutex;
    Log log;
    std::vector<std::function<void()>> to_ui;
};

TEST(CommandDispatch, EveryCallIsAnsweredOnceOnTheUiThreadBeforeItIsCountedAnswered) {
    struct Case {
        const char* name;
        RunsOn runs_on;
        std::function<Result<Json>()> handler;
        Log expected;
    };
    // The two throwing cases differ in the text they can give: a std::exception adds its what()
    // after the colon, while a thrown int has no message and the error ends at "failed".
    for (const auto& c : {
             Case{"ui", RunsOn::ui, [] { return Result<Json>(Json("pong")); }, {"reply \"pong\"", "answered"}},
             Case{"worker", RunsOn::worker, [] { return Result<Json>(Json(2)); }, {"reply 2", "answered"}},
             Case{"failing", RunsOn::ui, [] { return Result<Json>(fail("no relay")); }, {"error no relay", "answered"}},
             Case{"throws", RunsOn::worker, []() -> Result<Json> { throw std::runtime_error("boom"); },
                  {"error command `throws` failed: boom", "answered"}},
             Case{"throws anything", RunsOn::ui, []() -> Result<Json> { throw 42; },
                  {"error command `throws anything` failed", "answered"}},
         }) {
        // A fresh fixture per case, so the log starts empty and the comparison covers this call
        // alone.
        Dispatching d;
        d.dispatch.table().add<NoArgs>(c.name, c.runs_on, [&c](App&, NoArgs) { return c.handler(); });
        d.dispatch.invoke(c.name, Json::object(), d.reply());
        if (c.runs_on == RunsOn::worker) {
            d.dispatch.workers().wait_idle();
            // The handler has finished by now, yet the log is empty because its answer is still a
            // task in to_ui.
            EXPECT_EQ(d.log, Log{}) << c.name << ": a worker's answer waits for the UI thread";
            d.run_ui_tasks();
        }
        EXPECT_EQ(d.log, c.expected) << c.name;
    }
}

TEST(CommandDispatch, UnknownNamesAndBadArgumentsAreAnsweredWithoutAHandler) {
    struct Named {
        std::string name;
        static Result<Named> from_args(const ArgReader& args) { return Named{TW_TRY(args.string("name"))}; }
    };
    Dispatching d;
    int ran = 0;
    d.dispatch.table().add<Named>("greet", RunsOn::worker, [&ran](App&, Named) -> Result<Json> {
        ++ran;
        return Json(nullptr);
    });
    d.dispatch.invoke("nothing", Json::object(), d.reply());
    // The name is known but the argument is a number, so from_args fails and the handler's counter
    // stays at 0.
    d.dispatch.invoke("greet", {{"name", 3}}, d.reply());
    d.dispatch.workers().wait_idle();
    d.run_ui_tasks();
    EXPECT_EQ(ran, 0);
    EXPECT_EQ(d.log, (Log{"error unknown command: nothing", "answered",
                          "error invalid args `name` for command `greet`: expected a string, found number",
                          "answered"}));
}

TEST(CommandDispatch, HandlersAreGivenTheApp) {
    Dispatching d;
    App* given = nullptr;
    d.dispatch.table().add<NoArgs>("which", RunsOn::ui, [&given](App& app, NoArgs) -> Result<Json> {
        given = &app;
        return Json(nullptr);
    });
    // A ui command runs inside invoke, so `given` is set on return without running the queue.
    d.dispatch.invoke("which", Json::object(), d.reply());
    EXPECT_EQ(given, &d.app);
}

TEST(CommandDispatch, AWorkerCommandThePoolCannotTakeIsAnsweredAtOnce) {
    // Every attempt to start a thread fails, so the pool has no worker to take the command.
    Dispatching d([](std::function<void()>) -> Result<std::thread> { return fail("Resource temporarily unavailable"); });
    d.dispatch.table().add<NoArgs>("slow", RunsOn::worker, [](App&, NoArgs) -> Result<Json> {
        ADD_FAILURE() << "a refused command ran";
        return Json(nullptr);
    });
    d.dispatch.invoke("slow", Json::object(), d.reply());
    EXPECT_EQ(d.log, (Log{"error command `slow` failed: cannot start a worker thread: Resource temporarily unavailable",
                          "answered"}));
    // The refusal was answered within invoke itself, on the calling thread, and nothing went
    // through the UI queue.
    EXPECT_TRUE(d.to_ui.empty());
}

TEST(CommandDispatch, ManyWorkerCallsAtOnceGetOneAnswerEach) {
    Dispatching d;
    std::atomic<int> ran{0};
    d.dispatch.table().add<NoArgs>("count", RunsOn::worker, [&ran](App&, NoArgs) -> Result<Json> {
        // The handler may run on several workers at once, so the counter is atomic.
        return Json(++ran);
    });
    constexpr int calls = 50;
    for (int i = 0; i < calls; ++i) d.dispatch.invoke("count", Json::object(), d.reply());
    d.dispatch.workers().wait_idle();
    d.run_ui_tasks();
    int replies = 0;
    int answered = 0;
    for (const auto& line : d.log) {
        // Each comparison adds 0 or 1, so the sums count matching lines.
        replies += line.starts_with("reply ");
        answered += line == "answered";
    }
    EXPECT_EQ(ran, calls);
    EXPECT_EQ(replies, calls);
    EXPECT_EQ(answered, calls);
}

}  // namespace
}  // namespace tw::desktop
