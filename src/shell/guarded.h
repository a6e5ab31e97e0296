#pragma once

#include <exception>
#include <mutex>
#include <utility>

#include "os/result.h"

namespace tw::shell {

inline constexpr const char* poisoned_lock_message = "poisoned lock: another task failed inside";

// A value behind its own mutex. A holder that leaves its scope by an
// exception may have left the value half-changed, so the lock is marked
// poisoned and every later `lock()` fails instead of trusting it.
template <class T>
class Guarded {
public:
    explicit Guarded(T value = T{}) : m_value(std::move(value)) {}

    class Lock {
    public:
        Lock(Lock&& other) noexcept
            : m_owner(std::exchange(other.m_owner, nullptr)), m_exceptions(other.m_exceptions) {}
        Lock(const Lock&) = delete;
        Lock& operator=(const Lock&) = delete;
        Lock& operator=(Lock&&) = delete;
        ~Lock() {
            if (!m_owner) return;
            if (std::uncaught_exceptions() > m_exceptions) m_owner->m_poisoned = true;
            m_owner->m_mutex.unlock();
        }

        T& operator*() { return m_owner->m_value; }
        T* operator->() { return &m_owner->m_value; }

    private:
        friend class Guarded;
        explicit Lock(Guarded& owner) : m_owner(&owner), m_exceptions(std::uncaught_exceptions()) {}

        Guarded* m_owner;
        int m_exceptions;
    };

    // Waits for the mutex; fails with the poisoned-lock message, holding
    // nothing, when an earlier holder aborted.
    Result<Lock> lock() {
        m_mutex.lock();
        if (m_poisoned) {
            m_mutex.unlock();
            return fail(poisoned_lock_message);
        }
        return Lock(*this);
    }

private:
    std::mutex m_mutex;
    bool m_poisoned = false;
    T m_value;
};

}  // namespace tw::shell
