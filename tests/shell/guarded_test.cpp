/*
 * Checks that a Guarded value survives normal use and that an exception thrown under its lock
 * makes later locks fail.
 */
#include "shell/guarded.h"

#include <gtest/gtest.h>

#include "poison.h"

namespace tw::shell {
namespace {

using test::poison;
using test::poisoned;

TEST(Poisoning, OnlyAnExceptionPoisons) {
    Guarded<int> guarded(1);
    {
        // Each inner scope releases the lock before the next one takes it.
        auto held = guarded.lock();
        **held = 2;
    }
    {
        auto again = guarded.lock();
        ASSERT_TRUE(again.ok()) << "a holder that left normally poisons nothing";
        EXPECT_EQ(**again, 2);
    }
    poison(guarded);
    EXPECT_EQ(guarded.lock().error(), poisoned);
    EXPECT_EQ(guarded.lock().error(), poisoned) << "it stays poisoned";
}

}  // namespace
}  // namespace tw::shell
