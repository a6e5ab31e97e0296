#include "shell/restart_policy.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tw::shell {
namespace {

using namespace std::chrono_literals;
using Act = RestartPolicy::Act;
using Decision = RestartPolicy::Decision;
using Time = RestartPolicy::Time;

Decision restart(int attempt, std::chrono::milliseconds delay) { return {Act::restart, attempt, delay}; }
const Decision watch{};
const Decision pause{Act::pause, 0, {}};

// A bridge that is gone at every check, with each restart failing outright:
// the growing delays, five attempts, then one pause and silence.
TEST(RestartPolicy, FiveAttemptsWithGrowingDelaysThenOnePause) {
    RestartPolicy policy;
    policy.rearm(0ms);
    Time now = 10s;
    std::vector<Decision> decisions;
    for (int check = 0; check < 8; ++check) {
        const Decision decision = policy.checked(now, false);
        decisions.push_back(decision);
        now += decision.delay + restart_limits.check_period;
    }
    EXPECT_EQ(decisions, (std::vector<Decision>{restart(1, 1s), restart(2, 2s), restart(3, 4s), restart(4, 8s),
                                                restart(5, 16s), pause, watch, watch}));
    EXPECT_TRUE(policy.paused());
    EXPECT_EQ(policy.checked(now, true), watch);
}

TEST(RestartPolicy, TheFiguresAreTheDocumentedOnes) {
    EXPECT_EQ(restart_limits.check_period, 2s);
    EXPECT_EQ(restart_limits.first_delay, 1s);
    EXPECT_EQ(restart_limits.max_attempts, 5);
    EXPECT_EQ(restart_limits.window, 10min);
    EXPECT_EQ(restart_limits.stable_after, 1min);
}

// After three crashes the bridge comes back and stays up for a while, then
// goes again: the count and the delay start over only after a whole minute.
TEST(RestartPolicy, AMinuteUpStartsTheCountOver) {
    struct Case {
        std::chrono::milliseconds up_for;
        Decision next;
    };
    for (const Case& c : {Case{59s, restart(4, 8s)}, Case{60s, restart(1, 1s)}, Case{5min, restart(1, 1s)}}) {
        SCOPED_TRACE(std::to_string(c.up_for.count()) + " ms up");
        RestartPolicy policy;
        policy.rearm(0ms);
        Time now = 1s;
        for (int attempt = 1; attempt <= 3; ++attempt) ASSERT_EQ(policy.checked(now += 2s, false).attempt, attempt);
        const Time up = now += 1s;
        policy.restarted(up);
        // Checked every two seconds while it runs.
        while (now + 2s <= up + c.up_for) EXPECT_EQ(policy.checked(now += 2s, true), watch);
        EXPECT_EQ(policy.checked(up + c.up_for + 1ms, false), c.next);
    }
}

// Attempts older than ten minutes do not count towards the pause.
TEST(RestartPolicy, OnlyAttemptsWithinTenMinutesCount) {
    RestartPolicy policy;
    policy.rearm(0ms);
    // Each crash comes 50 s after a restart: never a minute up.
    Time now = 0ms;
    for (int attempt = 1; attempt <= 5; ++attempt) {
        ASSERT_EQ(policy.checked(now, false).attempt, attempt);
        policy.restarted(now + 10s);
        EXPECT_EQ(policy.checked(now + 40s, true), watch);
        now += 140s;  // the next crash
    }
    // At 700 s the first attempt, at 0, is more than ten minutes old; the
    // four others count, and this is the fifth.
    EXPECT_EQ(policy.checked(now, false), restart(5, 16s));
    // 20 s later the five since 140 s are all within ten minutes.
    EXPECT_EQ(policy.checked(now + 20s, false), pause);
}

TEST(RestartPolicy, AStartByTheUserLiftsThePauseAndStartsOver) {
    RestartPolicy policy;
    policy.rearm(0ms);
    Time now = 0ms;
    for (int attempt = 1; attempt <= 5; ++attempt) policy.checked(now += 30s, false);
    ASSERT_EQ(policy.checked(now += 30s, false), pause);
    policy.rearm(now += 1s);
    EXPECT_FALSE(policy.paused());
    EXPECT_EQ(policy.checked(now += 2s, true), watch);
    EXPECT_EQ(policy.checked(now += 2s, false), restart(1, 1s));
}

// A bridge seen running without a start of ours counts as up from that
// check on.
TEST(RestartPolicy, RunningFromTheStartIsWatched) {
    RestartPolicy policy;
    EXPECT_EQ(policy.checked(0ms, true), watch);
    EXPECT_EQ(policy.checked(2s, true), watch);
    EXPECT_EQ(policy.checked(4s, false), restart(1, 1s));
}

}  // namespace
}  // namespace tw::shell
