#include "os/process_end.h"

#include <signal.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "os/process.h"

namespace tw::os {
namespace {

using Woke = ProcessEndWatch::Woke;

// The id of a process `sh -c SCRIPT` prints.
std::int64_t printed_pid(const std::string& script) {
    ProcessOptions options;
    options.program = "/bin/sh";
    options.args = {"-c", script};
    options.timeout = std::chrono::seconds(20);
    const auto output = run_process(options);
    if (!output || !output->success()) return -1;
    return std::stoll(output->out);
}

Wakeup wakeup() {
    auto made = Wakeup::open();
    EXPECT_TRUE(made.ok()) << made.error();
    return std::move(made).value();
}

TEST(Wakeup, AWakeIsTakenOnceHoweverOftenGiven) {
    const Wakeup wake = wakeup();
    EXPECT_FALSE(wake.take());
    wake.wake();
    wake.wake();
    EXPECT_TRUE(wake.take());
    EXPECT_FALSE(wake.take());
}

// An orphan, as the bridge's daemon is: its parent has ended, so this
// process cannot wait for it, and yet its end ends the wait.
TEST(ProcessEndWatch, TheEndOfAProcessThatIsNotOurChildEndsTheWait) {
    const std::int64_t pid = printed_pid("sleep 300 </dev/null >/dev/null 2>&1 & echo $!");
    ASSERT_GT(pid, 0);
    auto watch = ProcessEndWatch::open(pid);
    ASSERT_TRUE(watch.ok()) << watch.error();
    EXPECT_EQ(watch->pid(), pid);
    EXPECT_FALSE(watch->ended());

    const Wakeup wake = wakeup();
    std::thread killer([pid] { ::kill(static_cast<pid_t>(pid), SIGKILL); });
    const auto woke = watch->wait(wake);
    killer.join();
    ASSERT_TRUE(woke.ok()) << woke.error();
    EXPECT_EQ(*woke, Woke::ended);
    EXPECT_TRUE(watch->ended());
}

// An id whose process has ended and been reaped: nothing to wait for.
TEST(ProcessEndWatch, AProcessAlreadyGoneIsAWatchThatHasEnded) {
    const std::int64_t pid = printed_pid("echo $$");
    ASSERT_GT(pid, 0);
    auto watch = ProcessEndWatch::open(pid);
    ASSERT_TRUE(watch.ok()) << watch.error();
    EXPECT_TRUE(watch->ended());
    const Wakeup wake = wakeup();
    const auto woke = watch->wait(wake);
    ASSERT_TRUE(woke.ok());
    EXPECT_EQ(*woke, Woke::ended);

    for (const std::int64_t no_process : {std::int64_t{0}, std::int64_t{-1}, std::int64_t{INT_MAX} + 1}) {
        EXPECT_FALSE(ProcessEndWatch::open(no_process).ok()) << no_process;
    }
}

// Our parent runs throughout: only the wake ends a wait, given before the
// wait or during it, and it is taken by the wait.
TEST(ProcessEndWatch, AWakeEndsTheWaitForAProcessThatRuns) {
    auto watch = ProcessEndWatch::open(::getppid());
    ASSERT_TRUE(watch.ok()) << watch.error();
    const Wakeup wake = wakeup();

    wake.wake();
    auto woke = watch->wait(wake);
    ASSERT_TRUE(woke.ok());
    EXPECT_EQ(*woke, Woke::wake);
    EXPECT_FALSE(wake.take());

    std::thread waker([&wake] { wake.wake(); });
    woke = watch->wait(wake);
    waker.join();
    ASSERT_TRUE(woke.ok());
    EXPECT_EQ(*woke, Woke::wake);
    EXPECT_FALSE(wake.take());
    EXPECT_FALSE(watch->ended());
}

}  // namespace
}  // namespace tw::os
