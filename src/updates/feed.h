#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "os/result.h"

namespace tw::updates {

// A publication date-time as the feed wrote it, with its own UTC offset.
struct DateTime {
    int year = 0;
    int month = 0;
    int day = 0;
    int hour = 0;
    int minute = 0;
    int second = 0;
    uint32_t nanosecond = 0;
    int offset_seconds = 0;

    // RFC 3339: 2025-03-01T09:05:00Z, 2025-03-01T09:05:00.25+02:00.
    static std::optional<DateTime> parse_rfc3339(std::string_view text);
};

// The date text of UpdateInfo: "2025-03-01 9:05:00.0 +00:00:00".
std::string display_text(const DateTime& when);

// What the feed says about one release, for the platform we run on.
struct FeedRelease {
    std::string version;
    std::optional<std::string> notes;
    std::optional<DateTime> pub_date;
    // Absent when the feed has no package for this platform.
    std::optional<std::string> url;
    // The minisign signature file of the package, as its text.
    std::optional<std::string> signature;
    // The names of the package's top-level entries, when the feed gives
    // them. Unsigned: the install judges the application folder by them
    // before the download and again by the package itself after it.
    std::vector<std::string> files;
};

// Feeds larger than this are refused unread.
inline constexpr size_t max_feed_bytes = 1 << 20;

// Reads the feed document (docs/updates.md) and picks the entry of
// `target` from its "platforms". The error says what is wrong with it.
Result<FeedRelease> parse_feed(std::string_view text, std::string_view target);

}  // namespace tw::updates
