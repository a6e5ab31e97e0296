/*
 * Sums chunk sizes and decides which ones yield a progress report, and turns a report into JSON.
 */
#include "updates/download_progress.h"

namespace tw::updates {

Json to_json(const DownloadProgress& progress) {
    Json out = Json::object();
    out["received"] = progress.received;
    out["total"] = progress.total ? Json(*progress.total) : Json(nullptr);
    return out;
}

std::optional<DownloadProgress> ProgressThrottle::chunk(size_t bytes, std::optional<uint64_t> total) {
    m_progress.received += bytes;
    m_progress.total = total;
    if (total && m_progress.received >= *total) return std::nullopt;
    const int64_t now = m_clock.steady_ms();
    // The first chunk passes because nothing was reported yet; after a report at 1000 ms, one at
    // 1099 waits and one at 1100 passes.
    if (m_reported_at_ms && now - *m_reported_at_ms < gap.count()) return std::nullopt;
    m_reported_at_ms = now;
    return m_progress;
}

}  // namespace tw::updates
