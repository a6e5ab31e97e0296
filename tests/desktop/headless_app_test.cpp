#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "../support/call.h"
#include "../support/eventually.h"
#include "../support/temp_dir.h"
#include "desktop/headless.app.h"

// The headless backend: its watches run on a thread of their own, which
// calls into the app (a watch that ends from its own change, and a handle
// that the shell's state keeps until after the backend has gone), and its
// commands run on the UI thread it lends or on the worker pool.
namespace tw::desktop {
namespace {

using namespace std::chrono_literals;
using test::call;
using test::eventually;
using test::TempDir;
using test::write_text;

TEST(HeadlessWatch, AChangeMayEndItsOwnWatch) {
    TempDir dir;
    HeadlessApp app({}, {});
    std::unique_ptr<Watching> watch;
    std::atomic<int> calls{0};
    {
        // The change runs under the UI lock, as the shell's code does.
        auto lock = app.ui_lock();
        auto made = app.folders().watch({dir.path(), {"state.json"}}, [&] {
            watch.reset();
            ++calls;  // after the reset, which the test then sees
        });
        ASSERT_TRUE(made.ok()) << made.error();
        watch = std::move(made).value();
    }

    write_text(dir / "state.json", "{}");
    ASSERT_TRUE(eventually([&] { return calls == 1; }));
    EXPECT_EQ(watch, nullptr);
    write_text(dir / "state.json", "{\"again\": true}");
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(calls, 1) << "the ended watch still reported a change";
}

TEST(HeadlessWatch, AChangeUnderWayWhenTheAppEndsFinishesWithTheAppWhole) {
    TempDir dir;
    struct Held {
        std::unique_ptr<Watching> watch;
    };
    std::atomic<bool> started{false};
    std::atomic<bool> posted{false};
    auto app = std::make_unique<HeadlessApp>(HeadlessApp::Sink{}, HeadlessApp::Loop{});
    auto held = std::make_shared<Held>();
    auto made = app->folders().watch({dir.path(), {"state.json"}}, [&started, &posted, a = static_cast<App*>(app.get())] {
        started = true;
        std::this_thread::sleep_for(300ms);
        // A virtual call through the base: it reaches the headless backend
        // only while that part of the app still stands.
        a->post_to_ui([&posted] { posted = true; });
    });
    ASSERT_TRUE(made.ok()) << made.error();
    held->watch = std::move(made).value();
    // Kept by the app's state store, which goes after the backend's part.
    app->states().manage(held);
    held.reset();

    write_text(dir / "state.json", "{}");
    ASSERT_TRUE(eventually([&] { return started.load(); }));
    app.reset();
    EXPECT_TRUE(posted);
}

struct CountArgs {
    std::string name;
    static Result<CountArgs> from_args(const ArgReader& args) {
        auto name = args.string("name");
        if (!name) return std::move(name).take_error();
        return CountArgs{std::move(name).value()};
    }
};

TEST(HeadlessCommands, ThrowingHandlersBecomeErrorsAndWorkersAnswer) {
    HeadlessApp app({}, {});
    int ran = 0;
    app.commands().table().add<CountArgs>("count", RunsOn::ui, [&](App&, CountArgs) -> Result<Json> {
        ++ran;
        return Json(ran);
    });
    app.commands().table().add<NoArgs>("explode", RunsOn::worker,
                                        [](App&, NoArgs) -> Result<Json> {
                                            throw std::runtime_error("boom");
                                        });
    app.commands().table().add<NoArgs>("slow", RunsOn::worker,
                                        [](App&, NoArgs) -> Result<Json> { return Json("done"); });

    EXPECT_FALSE(call(app, "count", {{"name", 1}}).ok());
    EXPECT_EQ(ran, 0);
    EXPECT_EQ(call(app, "count", {{"name", "x"}}).value(), 1);
    EXPECT_EQ(call(app, "explode").error(), "command `explode` failed: boom");
    EXPECT_EQ(call(app, "slow").value(), "done");
}

TEST(HeadlessCommands, AThrowingWorkerTaskLeavesTheProcessAndThePoolRunning) {
    HeadlessApp app({}, {});
    app.commands().table().add<NoArgs>("slow", RunsOn::worker,
                                        [](App&, NoArgs) -> Result<Json> { return Json("done"); });
    // The tray's start and stop run this way, with nobody to answer.
    app.commands().workers().run([] { throw std::runtime_error("boom"); });
    app.commands().workers().run([] { throw 42; });
    app.commands().workers().wait_idle();
    EXPECT_EQ(call(app, "slow").value(), "done");
}

struct WorkerStarts {
    int allowed = 0;  // how many threads may start before starting fails
    std::atomic<int> attempts = 0;
    WorkerPool::StartThread starter() {
        return [this](std::function<void()> body) -> Result<std::thread> {
            if (attempts++ >= allowed) return fail("Resource temporarily unavailable");
            return std::thread(std::move(body));
        };
    }
};

TEST(HeadlessCommands, AWorkerThatCannotStartIsAnErrorAnswer) {
    WorkerStarts starts;
    HeadlessApp app({}, {}, starts.starter());
    app.commands().table().add<NoArgs>("slow", RunsOn::worker,
                                        [](App&, NoArgs) -> Result<Json> { return Json("done"); });
    EXPECT_EQ(call(app, "slow").error(), "command `slow` failed: cannot start a worker thread: Resource temporarily "
                                         "unavailable");
    app.commands().workers().run([] { FAIL() << "a refused task must not run later"; });
    // Nothing was queued, so nothing is waited for.
    app.commands().workers().wait_idle();
    EXPECT_EQ(starts.attempts, 2);
}

TEST(HeadlessCommands, OneWorkerIsEnoughWhenMoreCannotStart) {
    WorkerStarts starts{.allowed = 1};
    HeadlessApp app({}, {}, starts.starter());
    std::mutex gate;
    std::unique_lock held(gate);
    app.commands().table().add<NoArgs>("gated", RunsOn::worker,
                                        [&gate](App&, NoArgs) -> Result<Json> {
                                            std::lock_guard pass(gate);
                                            return Json("through");
                                        });
    std::atomic<int> answers = 0;
    for (int i = 0; i < 3; ++i)
        app.commands().invoke("gated", Json::object(), [&answers](Result<Json> result) {
            EXPECT_EQ(result.value(), "through");
            ++answers;
        });
    held.unlock();
    app.commands().workers().wait_idle();
    EXPECT_EQ(answers, 3);
    EXPECT_GE(starts.attempts, 2);  // more were asked for and refused
}

TEST(HeadlessTray, ALookReportsOnlyItsChangedPartsTheTooltipFirst) {
    std::vector<std::string> reported;
    HeadlessApp::Sink sink;
    sink.on_tray_tooltip = [&reported](const std::string& tooltip) { reported.push_back("tooltip " + tooltip); };
    sink.on_tray_icon = [&reported](const std::string& icon) { reported.push_back("icon " + icon); };
    HeadlessApp app(std::move(sink), {});
    app.set_tray_look({"early", "early-icon"});
    EXPECT_TRUE(reported.empty()) << "nothing without a tray icon";
    ASSERT_TRUE(app.create_tray({"Host", "stopped", "", {}}, {}));
    struct Case {
        TrayLook look;
        std::vector<std::string> reported;
    };
    for (const auto& c : {Case{{"Host", "stopped"}, {}}, Case{{"Host · on", "stopped"}, {"tooltip Host · on"}},
                          Case{{"Host · on", "connected"}, {"icon connected"}},
                          Case{{"Host · off", "stopped"}, {"tooltip Host · off", "icon stopped"}},
                          Case{{"Host · off", "stopped"}, {}}}) {
        reported.clear();
        app.set_tray_look(c.look);
        EXPECT_EQ(reported, c.reported) << c.look.tooltip << " / " << c.look.icon;
        EXPECT_EQ(app.tray()->tooltip, c.look.tooltip);
        EXPECT_EQ(app.tray()->icon, c.look.icon);
    }
}

}  // namespace
}  // namespace tw::desktop
