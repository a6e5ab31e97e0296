/*
 * Checks that StateStore keeps one shared record for each type, hands out references to it, and
 * ends the process when asked for a type it was never given.
 */
#include "desktop/state_store.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace tw::desktop {
namespace {

TEST(StateStore, ARecordIsFoundByItsTypeAndIsTheOneManaged) {
    StateStore store;
    auto number = std::make_shared<int>(7);
    auto text = std::make_shared<std::string>("relay");
    store.manage(number);
    store.manage(text);
    // Comparing addresses, not values, proves that the store returns the managed object itself.
    EXPECT_EQ(&store.get<int>(), number.get());
    EXPECT_EQ(&store.get<std::string>(), text.get());
    store.get<int>() = 8;
    EXPECT_EQ(*number, 8) << "shared, not copied";

    auto other = std::make_shared<int>(9);
    store.manage(other);
    EXPECT_EQ(&store.get<int>(), other.get()) << "one record a type";
    EXPECT_EQ(store.get<std::string>(), "relay");
}

TEST(StateStore, HoldsItsRecordsUntilItGoes) {
    std::weak_ptr<std::string> kept;
    {
        StateStore store;
        auto text = std::make_shared<std::string>("state");
        kept = text;
        // Moving the pointer in leaves the store as the only owner, so the weak pointer expires
        // exactly when the store goes.
        store.manage(std::move(text));
        EXPECT_FALSE(kept.expired());
    }
    EXPECT_TRUE(kept.expired());
}

TEST(StateStoreDeathTest, ATypeNeverManagedEndsTheProcess) {
    // The threadsafe style runs the test anew in a child process instead of only forking.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    StateStore store;
    store.manage(std::make_shared<int>(1));
    EXPECT_DEATH((void)store.get<double>(), "no managed state of type");
}

}  // namespace
}  // namespace tw::desktop
