/*
 * Supplies the process's real clock and the text form of UTC instants.
 */
#include "os/clock.h"

#include <chrono>
#include <cstdio>
#include <ctime>

namespace tw::os {
namespace {

class SystemClock final : public Clock {
public:
    int64_t now_utc_ms() const override {
        using namespace std::chrono;
        return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
    }

    std::string local_time_of_day() const override {
        const std::time_t now = std::time(nullptr);
        std::tm local{};
        localtime_r(&now, &local);
        // "HH:MM:SS" takes nine bytes with its terminator, so it fits.
        char text[16];
        std::strftime(text, sizeof text, "%H:%M:%S", &local);
        return text;
    }

    int64_t steady_ms() const override {
        using namespace std::chrono;
        return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
    }
};

}  // namespace

std::shared_ptr<const Clock> system_clock() {
    // Created on the first call and shared by all callers; the initialization of a local static is
    // thread-safe.
    static const auto clock = std::make_shared<SystemClock>();
    return clock;
}

std::string format_rfc3339_utc(int64_t utc_ms) {
    // Division truncates toward zero, so instants before 1970 need rounding down: -1 gives second
    // -1 and, below, millisecond 999, that is 1969-12-31T23:59:59.999Z.
    const std::time_t seconds = static_cast<std::time_t>(utc_ms / 1000 - (utc_ms % 1000 < 0 ? 1 : 0));
    const int millis = static_cast<int>(((utc_ms % 1000) + 1000) % 1000);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900, utc.tm_mon + 1,
                  utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, millis);
    return text;
}

}  // namespace tw::os
