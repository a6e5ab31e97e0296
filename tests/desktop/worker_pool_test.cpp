/*
 * Runs the worker pool with real threads and checks what its callers rely on: waiting, error
 * reports, refusal and joining at the end. Promises and futures hold tasks at known points, so no
 * test depends on sleeping. The start function given to the constructor can be replaced, which
 * lets one test act out a system that has no threads left.
 */
#include "desktop/worker_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <stdexcept>
#include <string>

namespace tw::desktop {
namespace {

// A start function that returns an error and drops the task it was given, so a pool built with it
// never gets a worker.
WorkerPool::StartThread failing_start() {
    return [](std::function<void()>) -> Result<std::thread> { return fail("Resource temporarily unavailable"); };
}

TEST(WorkerPool, WaitIdleWaitsForEveryTaskAndJoinsTheSpawnedThreads) {
    WorkerPool pool(2);
    std::atomic<int> ran{0};
    std::promise<void> gate;
    std::atomic<bool> spawned_done{false};
    // The spawned thread can only finish after a pool task opened its gate,
    // so wait_idle returns before it only if it does not join it.
    pool.spawn([&ran, &spawned_done, opened = gate.get_future().share()] {
        opened.wait();
        ++ran;
        spawned_done = true;
    });
    // 20 increments here and one from the spawned thread make the 21 checked below. The gate is
    // queued last, behind all of them.
    for (int i = 0; i < 20; ++i) ASSERT_TRUE(pool.submit([&ran] { ++ran; }).ok());
    ASSERT_TRUE(pool.submit([&gate] { gate.set_value(); }).ok());
    pool.wait_idle();
    EXPECT_TRUE(spawned_done);
    EXPECT_EQ(ran, 21);
}

TEST(WorkerPool, ThrowingTasksAreReportedAndThePoolCarriesOn) {
    WorkerPool pool(1);
    ::testing::internal::CaptureStderr();
    pool.run([] { throw std::runtime_error("boom"); });
    // An int has no what() text, so its report ends right after "failed". The search for
    // "failed\n" finds that report and not the one ending in "boom".
    pool.run([] { throw 42; });
    pool.wait_idle();
    const std::string errors = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(errors.find("a task on the worker pool failed: boom"), std::string::npos) << errors;
    EXPECT_NE(errors.find("a task on the worker pool failed\n"), std::string::npos) << errors;
    std::atomic<bool> ran{false};
    pool.run([&ran] { ran = true; });
    pool.wait_idle();
    EXPECT_TRUE(ran);
}

TEST(WorkerPool, WorkThatCannotBeQueuedIsRefusedOrReportedAndNeverRuns) {
    WorkerPool pool(4, failing_start());
    const auto refused = pool.submit([] { ADD_FAILURE() << "a refused task ran"; });
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), "cannot start a worker thread: Resource temporarily unavailable");
    ::testing::internal::CaptureStderr();
    // run returns nothing to its caller, so the same refusal that submit returns has to show up on
    // stderr.
    pool.run([] { ADD_FAILURE() << "a refused task ran"; });
    const std::string errors = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(errors.find("cannot start a worker thread: Resource temporarily unavailable"), std::string::npos)
        << errors;
    // Nothing was queued, so nothing is waited for.
    pool.wait_idle();
}

TEST(WorkerPool, GoingAwayJoinsASpawnedThreadStillRunning) {
    // Declared outside the block so that it outlives the pool and can still be read after the
    // join.
    std::atomic<bool> finished{false};
    {
        WorkerPool pool(1);
        std::promise<void> started;
        auto running = started.get_future();
        pool.spawn([&finished, &started] {
            started.set_value();
            finished = true;
        });
        running.wait();
        // No wait_idle: an unjoined thread would end the process here.
    }
    EXPECT_TRUE(finished);
}

}  // namespace
}  // namespace tw::desktop
