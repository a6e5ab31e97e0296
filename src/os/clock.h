#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

namespace tw::os {

class Clock {
public:
    virtual ~Clock() = default;
    // Milliseconds since the Unix epoch, UTC.
    virtual int64_t now_utc_ms() const = 0;
    // Local wall-clock time of day, "HH:MM:SS".
    virtual std::string local_time_of_day() const = 0;
    // Milliseconds on a clock that never goes back, for measuring waits.
    virtual int64_t steady_ms() const = 0;
    // How long a waiter sleeps, in real time, before it looks at this clock
    // again when it waits for `span` of it to pass. The system clock answers
    // `span`; a test clock may move itself on instead and answer zero.
    virtual std::chrono::milliseconds sleep_time(std::chrono::milliseconds span) const { return span; }
};

std::shared_ptr<const Clock> system_clock();

// Formats a UTC instant in RFC 3339 form, e.g. "2026-12-15T04:05:06.789Z".
std::string format_rfc3339_utc(int64_t utc_ms);

}  // namespace tw::os
