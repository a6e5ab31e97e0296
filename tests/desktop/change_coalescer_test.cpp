/*
 * Drives ChangeCoalescer with made-up times, so its decisions are tested without sleeping.
 * calls_for plays the caller: it hands over the changes in order, records a call when told to act,
 * or remembers the time it was told to check at and asks again then. The tests compare the
 * recorded milliseconds with expected ones.
 */
#include "desktop/change_coalescer.h"

#include <gtest/gtest.h>

#include <vector>

namespace tw::desktop {
namespace {

using namespace std::chrono_literals;
using Clock = ChangeCoalescer::Clock;

const Clock::time_point start = Clock::time_point{} + 1000h;

// Changes at the given milliseconds, each check run when it was asked for:
// the milliseconds at which the caller is told to act.
std::vector<int> calls_for(const std::vector<int>& changes) {
    ChangeCoalescer rule(50ms);
    std::vector<int> calls;
    bool checking = false;
    Clock::time_point check{};
    // Must run before the change at `now` is handed over, so the rule sees times in order. A due
    // check is asked with its own time, not `now`: for changes 0, 10, 20, 60 the check due at 50
    // is recorded as 50, though the change at 60 triggers it.
    const auto run_check_before = [&](Clock::time_point now) {
        if (checking && check <= now) {
            if (rule.check(check)) calls.push_back(static_cast<int>((check - start) / 1ms));
            checking = false;
        }
    };
    for (int ms : changes) {
        const auto now = start + std::chrono::milliseconds(ms);
        run_check_before(now);
        const auto decision = rule.changed(now);
        if (decision.act == ChangeCoalescer::Act::call) calls.push_back(ms);
        if (decision.act == ChangeCoalescer::Act::check_later) {
            checking = true;
            check = decision.at;
        }
    }
    // No later change moves time on, so the largest time makes a check still pending due. For {0,
    // 1, 2} this yields the closing 50.
    run_check_before(Clock::time_point::max());
    return calls;
}

TEST(ChangeCoalescer, BurstsBecomeAtMostOneCallPer50MsAndOneAfterTheLastChange) {
    struct Case {
        const char* what;
        std::vector<int> changes;
        std::vector<int> calls;
    };
    const std::vector<Case> cases{
        {"one change: at once", {0}, {0}},
        {"an atomic write's few events: at once, then once after", {0, 1, 2}, {0, 50}},
        {"changes far apart: each at once", {0, 50, 200}, {0, 50, 200}},
        {"a change 49 ms after a call waits for the gap", {0, 49}, {0, 50}},
        {"a long burst: one per 50 ms, the last after its last change", {0, 10, 20, 60, 70, 110, 125}, {0, 50, 100, 150}},
        {"a check with nothing new calls nothing", {0, 100}, {0, 100}},
    };
    for (const auto& c : cases) EXPECT_EQ(calls_for(c.changes), c.calls) << c.what;
}

TEST(ChangeCoalescer, AHundredWritesInAQuickBurstGiveFewCallsEndingAfterTheLast) {
    std::vector<int> changes;
    for (int i = 0; i < 100; ++i) changes.push_back(i * 2);  // 100 writes within 200 ms
    const auto calls = calls_for(changes);
    // Changes run from 0 to 198 ms. A call per 50 ms gives 0, 50, 100, 150 and 200, so the bound
    // leaves room for one more.
    EXPECT_LE(calls.size(), 6u);
    ASSERT_FALSE(calls.empty());
    EXPECT_GE(calls.back(), changes.back());
}

TEST(ChangeCoalescer, AnUnaskedCheckCallsNothing) {
    ChangeCoalescer rule(50ms);
    EXPECT_FALSE(rule.check(start));
    EXPECT_EQ(rule.changed(start).act, ChangeCoalescer::Act::call);
    // The gap has passed, but nothing changed since the call at start.
    EXPECT_FALSE(rule.check(start + 60ms));
}

}  // namespace
}  // namespace tw::desktop
