/*
 * Checks that StickyEvents holds a replaceable set of event names and matches them exactly.
 */
#include "desktop/sticky_events.h"

#include <gtest/gtest.h>

namespace tw::desktop {
namespace {

TEST(StickyEvents, OnlyTheNamedEventsAreSticky) {
    StickyEvents sticky;
    EXPECT_FALSE(sticky.contains("show-qr")) << "none before they are set";
    sticky.set({"show-qr", "show-logs"});
    struct Case {
        const char* event;
        bool sticky;
    };
    // A near miss must not match: a prefix, a longer name, other capitals and the empty name are
    // all refused.
    for (const auto& c : {Case{"show-qr", true}, Case{"show-logs", true}, Case{"show", false},
                          Case{"show-qr-code", false}, Case{"SHOW-QR", false}, Case{"", false},
                          Case{"log-entry", false}}) {
        EXPECT_EQ(sticky.contains(c.event), c.sticky) << c.event;
    }
    // Setting a list does not add to the old one; show-qr has to be named again to stay sticky.
    sticky.set({"log-entry"});
    EXPECT_FALSE(sticky.contains("show-qr")) << "a new list replaces the old";
    EXPECT_TRUE(sticky.contains("log-entry"));
}

}  // namespace
}  // namespace tw::desktop
