/*
 * Drives PhoneNotice with made-up times, so a 2 s hold is tested without waiting. A status read
 * goes in through observed, next_check says when to look again, and due answers at that time
 * whether a change has lasted long enough to announce.
 */
#include "shell/phone_notice.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tw::shell {
namespace {

using namespace std::chrono_literals;
using Clock = PhoneNotice::Clock;

const Clock::time_point t0 = Clock::time_point{} + 1000h;

struct Read {
    int ms;
    bool connected;
};

// Status reads at the given milliseconds, with every check asked for run at
// its time: the announcements, as "+ms connected|disconnected".
std::vector<std::string> announced(bool at_start, const std::vector<Read>& reads) {
    PhoneNotice notice(at_start, 2s);
    std::vector<std::string> out;
    // Ends only when no check is pending or the next lies beyond `now`, so due must clear or move
    // a check that has come up. The optional from due says whether to announce; the bool inside it
    // gives the direction.
    const auto run_checks_until = [&](Clock::time_point now) {
        while (const auto at = notice.next_check()) {
            if (*at > now) return;
            if (const auto change = notice.due(*at))
                out.push_back(std::to_string((*at - t0) / 1ms) + (*change ? " connected" : " disconnected"));
        }
    };
    for (const auto& read : reads) {
        const auto now = t0 + std::chrono::milliseconds(read.ms);
        // Checks due by this time run before the read is observed, as they would have fired
        // earlier.
        run_checks_until(now);
        notice.observed(read.connected, now);
    }
    // Runs whatever is still pending after the last read.
    run_checks_until(Clock::time_point::max());
    return out;
}

TEST(PhoneNotice, OncePerChangeNeverAtStartNorForAChangeUndoneWithin2s) {
    struct Case {
        const char* what;
        bool at_start;
        std::vector<Read> reads;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases{
        {"the state found at start-up", true, {{0, true}, {5000, true}}, {}},
        {"a join, 2 s later", false, {{100, true}}, {"2100 connected"}},
        {"a join read three times: once", false, {{100, true}, {150, true}, {3000, true}}, {"2100 connected"}},
        {"a leave and a rejoin within 2 s: nothing", true, {{100, false}, {1500, true}}, {}},
        {"a leave, then a join after it was told", true, {{0, false}, {2500, true}},
         {"2000 disconnected", "4500 connected"}},
        {"a join undone, then a join that holds: timed from the second", false,
         {{0, true}, {500, false}, {1000, true}}, {"3000 connected"}},
        {"a leave held 1999 ms then undone: nothing", true, {{0, false}, {1999, true}}, {}},
    };
    for (const auto& c : cases) EXPECT_EQ(announced(c.at_start, c.reads), c.expected) << c.what;
}

TEST(PhoneNotice, AnEarlyCheckAnnouncesNothingAndKeepsWaiting) {
    PhoneNotice notice(false, 2s);
    notice.observed(true, t0);
    // One millisecond early gives no answer and leaves the check at t0 + 2 s; asking too soon does
    // not restart the hold.
    EXPECT_EQ(notice.due(t0 + 1999ms), std::nullopt);
    EXPECT_EQ(notice.next_check(), t0 + 2s);
    EXPECT_EQ(notice.due(t0 + 2s), true);
    EXPECT_EQ(notice.due(t0 + 5s), std::nullopt);
    EXPECT_EQ(notice.next_check(), std::nullopt);
}

}  // namespace
}  // namespace tw::shell
