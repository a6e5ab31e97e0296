#pragma once

#include <atomic>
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
    std::string now_rfc3339() const override { return os::format_rfc3339_utc(m_now); }
    void set(int64_t utc_ms) { m_now = utc_ms; }

private:
    std::atomic<int64_t> m_now;
};

}  // namespace tw::test
