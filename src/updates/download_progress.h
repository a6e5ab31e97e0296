#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "os/clock.h"
#include "os/json.h"

namespace tw::updates {

// How much of a download has arrived; `total` is the length the server
// announced, when it did.
struct DownloadProgress {
    uint64_t received = 0;
    std::optional<uint64_t> total;

    bool operator==(const DownloadProgress&) const = default;
};

// {"received": BYTES, "total": BYTES or null}
Json to_json(const DownloadProgress& progress);

// Adds up a download's chunks and lets a report through at most once per
// `gap` of the clock's steady time, and always the one at the end. A
// download hands over a chunk every few kilobytes, thousands a second on a
// fast line: far more than a page can show or its channel should carry.
class ProgressThrottle {
public:
    // About ten reports a second.
    static constexpr std::chrono::milliseconds gap{100};

    explicit ProgressThrottle(const os::Clock& clock) : m_clock(clock) {}

    // Counts a chunk; the progress to report now, if any. A chunk that
    // completes the announced length is left to `finish`, so that only the
    // last report says received == total.
    std::optional<DownloadProgress> chunk(size_t bytes, std::optional<uint64_t> total);

    // The download is complete: what arrived is the whole of it.
    DownloadProgress finish() const { return {m_progress.received, m_progress.received}; }

private:
    const os::Clock& m_clock;
    DownloadProgress m_progress;
    std::optional<int64_t> m_reported_at_ms;
};

}  // namespace tw::updates
