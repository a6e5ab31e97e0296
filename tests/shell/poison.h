#pragma once

#include <gtest/gtest.h>

#include <stdexcept>

#include "shell/guarded.h"

namespace tw::test {

// What a command answers when the state it needs was poisoned.
inline constexpr const char* poisoned = "poisoned lock: another task failed inside";

// Poisons `guarded` the only way it can be: a task throws while holding it.
template <class T>
void poison(shell::Guarded<T>& guarded) {
    try {
        auto held = guarded.lock();
        ASSERT_TRUE(held.ok());
        throw std::runtime_error("a task failed while holding the lock");
    } catch (const std::runtime_error&) {
    }
}

}  // namespace tw::test
