#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "os/clock.h"

namespace tw::test {

// A clock that says what the test tells it.
class FixedClock final : public os::Clock {
public:
    explicit FixedClock(int64_t utc_ms) : m_now(utc_ms) {}
    int64_t now_utc_ms() const override { return m_now; }
    std::string local_time_of_day() const override { return "12:34:56"; }
    int64_t steady_ms() const override { return m_now; }
    void set(int64_t utc_ms) { m_now = utc_ms; }

private:
    std::atomic<int64_t> m_now;
};

// A clock that stands still until something waits on it: a wait moves it on
// by the time waited, at once. Waits that take minutes on the system clock
// take none here, and the times seen are exactly the ones waited for.
class WaitedClock final : public os::Clock {
public:
    explicit WaitedClock(int64_t utc_ms) : m_now(utc_ms) {}
    int64_t now_utc_ms() const override { return m_now; }
    // Its own time, as UTC, so that log lines show when they came.
    std::string local_time_of_day() const override { return os::format_rfc3339_utc(m_now).substr(11, 8); }
    int64_t steady_ms() const override { return m_now; }
    std::chrono::milliseconds sleep_time(std::chrono::milliseconds span) const override {
        m_now += span.count();
        return std::chrono::milliseconds(0);
    }
    // Time that passes while nothing waits on the clock.
    void advance(std::chrono::milliseconds span) { m_now += span.count(); }

private:
    mutable std::atomic<int64_t> m_now;
};

}  // namespace tw::test
