/*
 * Checks that PagePresence remembers whether a page is there, tells its single listener about
 * changes, and knows which event names are sticky. The tests drive it through set and set_sticky
 * and compare what the listener recorded.
 */
#include "desktop/page_presence.h"

#include <gtest/gtest.h>

#include <vector>

namespace tw::desktop {
namespace {

TEST(PagePresence, StartsAbsentAndTheListenerHearsOnlyChanges) {
    PagePresence page;
    EXPECT_FALSE(page.present());
    page.set(false);  // no listener yet, and no change
    std::vector<bool> heard;
    page.on_change([&heard](bool present) { heard.push_back(present); });
    // Five calls make three changes: the second true and the second false repeat the current state
    // and stay silent.
    for (const bool present : {true, true, false, false, true}) page.set(present);
    EXPECT_EQ(heard, (std::vector<bool>{true, false, true}));
    EXPECT_TRUE(page.present());
}

TEST(PagePresence, ANewListenerReplacesTheOldAndSeesThePresenceAlreadySet) {
    PagePresence page;
    page.set(true);
    int first = 0;
    std::vector<bool> second;
    // Registering does not replay the presence already set: the first listener stays at 0, and the
    // second hears only the later false.
    page.on_change([&first](bool) { ++first; });
    page.on_change([&second, &page](bool present) {
        EXPECT_EQ(page.present(), present) << "the presence is set before the listener hears";
        second.push_back(present);
    });
    page.set(false);
    EXPECT_EQ(first, 0);
    EXPECT_EQ(second, (std::vector<bool>{false}));
}

TEST(PagePresence, OnlyTheNamedEventsAreSticky) {
    PagePresence page;
    EXPECT_FALSE(page.is_sticky("show-qr")) << "none before they are set";
    page.set_sticky({"show-qr", "show-logs"});
    struct Case {
        const char* event;
        bool sticky;
    };
    // Names match whole and with their case, so neither the prefix "show" nor the longer
    // "show-qr-code" is sticky.
    for (const auto& c : {Case{"show-qr", true}, Case{"show-logs", true}, Case{"show", false},
                          Case{"show-qr-code", false}, Case{"SHOW-QR", false}, Case{"", false},
                          Case{"log-entry", false}}) {
        EXPECT_EQ(page.is_sticky(c.event), c.sticky) << c.event;
    }
    page.set_sticky({"log-entry"});
    EXPECT_FALSE(page.is_sticky("show-qr")) << "a new list replaces the old";
    EXPECT_TRUE(page.is_sticky("log-entry"));
}

}  // namespace
}  // namespace tw::desktop
