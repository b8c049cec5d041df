#include <gtest/gtest.h>

#include <climits>

#include "events/utc_time.h"
#include "store/window_parts.h"

namespace qora::collector {
namespace {

using Span = std::pair<int64_t, int64_t>;

struct WindowCase {
  std::string name;
  TimeWindow window;
  int64_t wholeFrom;
  int64_t wholeUntil;
  std::vector<Span> edges;
};

const int64_t kDay1 = *ParseUtc("2026-03-01");
const int64_t kDay2 = kDay1 + kDayMs;
const int64_t kDay3 = kDay2 + kDayMs;
const int64_t kDay4 = kDay3 + kDayMs;

class SplitWindowTest : public ::testing::TestWithParam<WindowCase> {};

TEST_P(SplitWindowTest, WholeDaysFromTotalsAndTheRestFromRows) {
  const WindowCase& row = GetParam();
  const WindowParts parts = SplitWindow(row.window);
  EXPECT_EQ(parts.wholeFromMs, row.wholeFrom);
  EXPECT_EQ(parts.wholeUntilMs, row.wholeUntil);
  EXPECT_EQ(parts.edges, row.edges);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SplitWindowTest,
    ::testing::Values(
        WindowCase{"AllTime", {}, INT64_MIN, INT64_MAX, {}},
        WindowCase{"WholeDays", {kDay1, kDay3}, kDay1, kDay3, {}},
        WindowCase{"SinceMidDay", {kDay1 + 5, std::nullopt}, kDay2, INT64_MAX, {{kDay1 + 5, kDay2}}},
        WindowCase{"UntilMidDay", {std::nullopt, kDay3 + 7}, INT64_MIN, kDay3, {{kDay3, kDay3 + 7}}},
        WindowCase{"BothEndsMidDay", {kDay1 + 5, kDay4 + 7}, kDay2, kDay4, {{kDay1 + 5, kDay2}, {kDay4, kDay4 + 7}}},
        WindowCase{"WithinOneDay", {kDay2 + 5, kDay2 + 9}, 0, 0, {{kDay2 + 5, kDay2 + 9}}},
        WindowCase{"AcrossOneMidnight", {kDay2 + 5, kDay3 + 9}, 0, 0, {{kDay2 + 5, kDay3 + 9}}},
        WindowCase{"Empty", {kDay2, kDay2}, 0, 0, {}},
        WindowCase{"Backwards", {kDay3, kDay2}, 0, 0, {}}),
    [](const auto& row) { return row.param.name; });

}  // namespace
}  // namespace qora::collector
