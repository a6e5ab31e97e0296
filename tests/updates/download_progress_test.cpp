// The rate cap of the download's progress reports, on a clock the test sets.
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <vector>

#include "../support/fixed_clock.h"
#include "updates/download_progress.h"

namespace tw::updates {

void PrintTo(const DownloadProgress& progress, std::ostream* out) { *out << to_json(progress).dump(); }

}  // namespace tw::updates

namespace tw::test {
namespace {

using updates::DownloadProgress;

struct Step {
    int64_t at_ms;  // after the start of the download
    size_t bytes;
    std::optional<uint64_t> total;
    std::optional<DownloadProgress> report;
};

TEST(ProgressThrottleTest, ReportsInOrderAtMostOncePerGapAndAlwaysTheEnd) {
    const struct {
        const char* name;
        std::vector<Step> steps;
        DownloadProgress end;
    } cases[] = {
        {"a known length",
         {{0, 10, 100, DownloadProgress{10, 100}},
          {50, 10, 100, std::nullopt},
          {99, 10, 100, std::nullopt},
          {100, 10, 100, DownloadProgress{40, 100}},
          {150, 10, 100, std::nullopt},
          // The gap counts from the last report, not from the last chunk.
          {199, 10, 100, std::nullopt},
          {210, 10, 100, DownloadProgress{70, 100}},
          {215, 10, 100, std::nullopt},
          // The chunk that completes the length is the end's to report.
          {900, 20, 100, std::nullopt}},
         {100, 100}},
        {"no length announced",
         {{0, 5, std::nullopt, DownloadProgress{5, std::nullopt}},
          {100, 5, std::nullopt, DownloadProgress{10, std::nullopt}},
          {150, 5, std::nullopt, std::nullopt}},
         {15, 15}},
        {"the end just after a report", {{0, 50, 100, DownloadProgress{50, 100}}, {1, 50, 100, std::nullopt}}, {100, 100}},
        {"one chunk", {{0, 64, 64, std::nullopt}}, {64, 64}},
        {"an empty package", {}, {0, 0}},
    };
    // The first chunk is reported at once whatever the clock says.
    for (const int64_t start : {int64_t{0}, int64_t{1'700'000'000'000}}) {
        for (const auto& c : cases) {
            FixedClock clock(start);
            updates::ProgressThrottle throttle(clock);
            for (const auto& step : c.steps) {
                clock.set(start + step.at_ms);
                EXPECT_EQ(throttle.chunk(step.bytes, step.total), step.report)
                    << c.name << ", from " << start << ", at " << step.at_ms << " ms";
            }
            EXPECT_EQ(throttle.finish(), c.end) << c.name << ", from " << start;
        }
    }
}

TEST(ProgressThrottleTest, ThePageGetsReceivedAndTotalOrNull) {
    EXPECT_EQ(to_json(DownloadProgress{420, 1000}).dump(), R"({"received":420,"total":1000})");
    EXPECT_EQ(to_json(DownloadProgress{5, std::nullopt}).dump(), R"({"received":5,"total":null})");
}

}  // namespace
}  // namespace tw::test
