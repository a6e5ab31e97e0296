/*
 * Pins down how a Lifecycle records an exit status, ends the event loop, reacts to a close
 * request, and keeps relaunch, handover and instance name settings. Each test builds its own
 * Lifecycle with a callback standing for "end the loop", then reads back state or what the
 * callbacks left behind. In the close request test the window and the loop callback write to one
 * shared log, so the order of their effects can be compared. The last two tests cover the hook
 * that waits for the first answer, first on one thread and then with three threads racing.
 */
#include "desktop/lifecycle.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tw::desktop {
namespace {

using Log = std::vector<std::string>;

class NotedWindow final : public Window {
public:
    // The log is held by reference and must outlive the window; the test declares it first for
    // that reason.
    explicit NotedWindow(Log& log) : Window("main"), m_log(log) {}
    void show() override { m_visible = true; }
    void hide() override {
        m_visible = false;
        m_log.push_back("hide");
    }
    bool is_visible() const override { return m_visible; }

private:
    void focus() override {}

    Log& m_log;
    // Starts visible, so a close request that leaves the window alone can be told from one that
    // hides it.
    bool m_visible = true;
};

TEST(Lifecycle, ExitRecordsTheStatusAndEndsTheLoopFromAnyThread) {
    std::atomic<int> ends{0};
    Lifecycle lifecycle([&ends] { ++ends; });
    EXPECT_EQ(lifecycle.exit_code(), std::nullopt);
    // Joining at once means the callback has finished on the other thread before the checks below
    // read its effects.
    std::thread([&lifecycle] { lifecycle.exit(3); }).join();
    EXPECT_EQ(lifecycle.exit_code(), 3);
    EXPECT_EQ(ends, 1);
    lifecycle.exit(0);
    EXPECT_EQ(lifecycle.exit_code(), 0) << "the last status asked for";
    EXPECT_EQ(ends, 2);
}

TEST(Lifecycle, ACloseRequestAsksTheHandlerThenHidesAndExits) {
    struct Case {
        const char* handler;
        std::function<CloseDecision(Window&)> decide;
        Log expected;
        std::optional<int> exit_code;
    };
    for (const auto& c : {
             Case{"none", nullptr, {"hide", "end loop"}, 0},
             Case{"allows", [](Window&) { return CloseDecision::allow; }, {"hide", "end loop"}, 0},
             Case{"keeps it", [](Window&) { return CloseDecision::cancel; }, {}, std::nullopt},
         }) {
        Log log;
        Lifecycle lifecycle([&log] { log.push_back("end loop"); });
        NotedWindow window(log);
        // A null std::function tests false, so the "none" case registers no handler at all and
        // shows what happens by default.
        if (c.decide) window.on_close_requested(c.decide);
        lifecycle.close_requested(window);
        EXPECT_EQ(log, c.expected) << c.handler;
        EXPECT_EQ(lifecycle.exit_code(), c.exit_code) << c.handler;
        // Tests whether a status exists, not its value: an optional holding 0 still counts as set,
        // so the window must be hidden after exit 0 and visible only for nullopt.
        EXPECT_EQ(window.is_visible(), !c.exit_code) << c.handler;
    }
}

TEST(Lifecycle, TheInstanceNameCallsReachTheBackendsHooksWhenItHasThem) {
    Lifecycle lifecycle([] {});
    // Without a name, nothing to do.
    lifecycle.release_instance_name();
    // Neither call may fail before hooks are set; the log is created afterwards, so it shows only
    // the later pair.
    lifecycle.reclaim_instance_name();
    Log log;
    lifecycle.set_instance_name({[&log] { log.push_back("release"); }, [&log] { log.push_back("reclaim"); }});
    lifecycle.release_instance_name();
    lifecycle.reclaim_instance_name();
    EXPECT_EQ(log, (Log{"release", "reclaim"}));
}

TEST(Lifecycle, KeepsTheRelaunchAndTheHandover) {
    Lifecycle lifecycle([] {});
    EXPECT_TRUE(lifecycle.relaunch().executable.empty());
    lifecycle.set_relaunch({"/opt/host/tidewharf-host", {"--automation"}});
    EXPECT_EQ(lifecycle.relaunch().executable, "/opt/host/tidewharf-host");
    EXPECT_EQ(lifecycle.relaunch().args, (std::vector<std::string>{"--automation"}));
    EXPECT_FALSE(lifecycle.handing_over());
    lifecycle.set_handing_over(true);
    EXPECT_TRUE(lifecycle.handing_over());
    lifecycle.set_handing_over(false);
    EXPECT_FALSE(lifecycle.handing_over());
}

TEST(Lifecycle, TheFirstAnswerRunsItsHookOnceAndALaterHookAtOnce) {
    Lifecycle lifecycle([] {});
    int early = 0;
    lifecycle.after_first_answer([&early] { ++early; });
    EXPECT_EQ(early, 0) << "no answer yet";
    lifecycle.answered();
    lifecycle.answered();
    EXPECT_EQ(early, 1);
    int late = 0;
    lifecycle.after_first_answer([&late] { ++late; });
    EXPECT_EQ(late, 1) << "an answer came already";
    lifecycle.answered();
    EXPECT_EQ(early, 1);
    EXPECT_EQ(late, 1);
}

// Answers come on whichever thread holds the UI role, and the hook may be
// set while one comes: whatever the order, the hook runs exactly once.
TEST(Lifecycle, TheFirstAnswerHookRunsOnceWhenAnswersAndTheHookRace) {
    for (int round = 0; round < 200; ++round) {
        Lifecycle lifecycle([] {});
        std::atomic<int> runs{0};
        // Holds the three threads back until all have been created, which makes their calls likely
        // to overlap.
        std::atomic<bool> go{false};
        std::thread first([&] {
            while (!go) std::this_thread::yield();
            lifecycle.answered();
        });
        std::thread second([&] {
            while (!go) std::this_thread::yield();
            lifecycle.answered();
        });
        std::thread hook([&] {
            while (!go) std::this_thread::yield();
            lifecycle.after_first_answer([&runs] { ++runs; });
        });
        go = true;
        first.join();
        second.join();
        hook.join();
        // ASSERT leaves the test at the first bad round; the threads are joined by then, so none
        // is destroyed while still joinable.
        ASSERT_EQ(runs, 1) << "round " << round;
    }
}

}  // namespace
}  // namespace tw::desktop
