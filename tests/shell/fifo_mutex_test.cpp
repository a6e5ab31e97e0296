#include "shell/fifo_mutex.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

namespace tw::shell {
namespace {

// Each waiter arrives only once the one before it is queued, as the tray's
// Start and then Stop do; they must get the lock in that order.
TEST(FifoMutex, WaitersGetTheLockInTheOrderTheyArrived) {
    for (int round = 0; round < 20; ++round) {
        FifoMutex mutex;
        std::vector<int> order;
        std::vector<std::thread> waiters;
        mutex.lock();
        for (int i = 0; i < 6; ++i) {
            waiters.emplace_back([&mutex, &order, i] {
                std::lock_guard held(mutex);
                order.push_back(i);
            });
            while (mutex.queued() < static_cast<std::uint64_t>(i) + 2) std::this_thread::yield();
        }
        mutex.unlock();
        for (auto& waiter : waiters) waiter.join();
        EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 5})) << "round " << round;
        EXPECT_EQ(mutex.queued(), 0u);
    }
}

}  // namespace
}  // namespace tw::shell
