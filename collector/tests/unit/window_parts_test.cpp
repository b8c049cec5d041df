#include <gtest/gtest.h>

#include <algorithm>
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
  std::vector<Span> hours;
  std::vector<Span> edges;
};

const int64_t kDay1 = *ParseUtc("2026-03-01");
const int64_t kDay2 = kDay1 + kDayMs;
const int64_t kDay3 = kDay2 + kDayMs;
const int64_t kDay4 = kDay3 + kDayMs;
constexpr int64_t kHour = kHourMs;

class SplitWindowTest : public ::testing::TestWithParam<WindowCase> {};

TEST_P(SplitWindowTest, WholeDaysAndHoursFromTotalsAndTheRestFromRows) {
  const WindowCase& row = GetParam();
  const WindowParts parts = SplitWindow(row.window);
  EXPECT_EQ(parts.wholeFromMs, row.wholeFrom);
  EXPECT_EQ(parts.wholeUntilMs, row.wholeUntil);
  EXPECT_EQ(parts.hours, row.hours);
  EXPECT_EQ(parts.edges, row.edges);
  // The parts cover the window exactly once, and no edge is longer than an hour.
  std::vector<Span> all(parts.hours);
  all.insert(all.end(), parts.edges.begin(), parts.edges.end());
  if (parts.wholeFromMs < parts.wholeUntilMs) all.emplace_back(parts.wholeFromMs, parts.wholeUntilMs);
  std::sort(all.begin(), all.end());
  const int64_t since = row.window.sinceMs.value_or(INT64_MIN);
  const int64_t until = row.window.untilMs.value_or(INT64_MAX);
  int64_t covered = since;
  for (const Span& span : all) {
    EXPECT_EQ(span.first, covered);
    covered = span.second;
  }
  if (since < until) {
    EXPECT_EQ(covered, until);
  }
  for (const Span& edge : parts.edges) EXPECT_LT(edge.second - edge.first, kHour);
  EXPECT_LE(parts.edges.size(), 2u);
  EXPECT_LE(parts.hours.size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SplitWindowTest,
    ::testing::Values(
        WindowCase{"AllTime", {}, INT64_MIN, INT64_MAX, {}, {}},
        WindowCase{"WholeDays", {kDay1, kDay3}, kDay1, kDay3, {}, {}},
        WindowCase{"SinceOnAnHour", {kDay1 + 5 * kHour, std::nullopt}, kDay2, INT64_MAX, {{kDay1 + 5 * kHour, kDay2}}, {}},
        WindowCase{"SinceMidHour", {kDay1 + 5, std::nullopt}, kDay2, INT64_MAX, {{kDay1 + kHour, kDay2}},
                   {{kDay1 + 5, kDay1 + kHour}}},
        WindowCase{"SinceInTheLastHour", {kDay2 - 5, std::nullopt}, kDay2, INT64_MAX, {}, {{kDay2 - 5, kDay2}}},
        WindowCase{"UntilMidHour", {std::nullopt, kDay3 + 2 * kHour + 7}, INT64_MIN, kDay3,
                   {{kDay3, kDay3 + 2 * kHour}}, {{kDay3 + 2 * kHour, kDay3 + 2 * kHour + 7}}},
        WindowCase{"UntilInTheFirstHour", {std::nullopt, kDay3 + 7}, INT64_MIN, kDay3, {}, {{kDay3, kDay3 + 7}}},
        WindowCase{"BothEndsMidHour", {kDay1 + 5, kDay4 + 3 * kHour + 7}, kDay2, kDay4,
                   {{kDay1 + kHour, kDay2}, {kDay4, kDay4 + 3 * kHour}},
                   {{kDay1 + 5, kDay1 + kHour}, {kDay4 + 3 * kHour, kDay4 + 3 * kHour + 7}}},
        WindowCase{"WholeHoursWithinOneDay", {kDay2 + kHour, kDay2 + 5 * kHour}, 0, 0,
                   {{kDay2 + kHour, kDay2 + 5 * kHour}}, {}},
        WindowCase{"MidHourWithinOneDay", {kDay2 + kHour + 5, kDay2 + 5 * kHour + 9}, 0, 0,
                   {{kDay2 + 2 * kHour, kDay2 + 5 * kHour}},
                   {{kDay2 + kHour + 5, kDay2 + 2 * kHour}, {kDay2 + 5 * kHour, kDay2 + 5 * kHour + 9}}},
        WindowCase{"WithinOneHour", {kDay2 + 5, kDay2 + 9}, 0, 0, {}, {{kDay2 + 5, kDay2 + 9}}},
        WindowCase{"AcrossMidnightMidHour", {kDay3 - 2 * kHour - 5, kDay3 + kHour + 9}, 0, 0,
                   {{kDay3 - 2 * kHour, kDay3 + kHour}},
                   {{kDay3 - 2 * kHour - 5, kDay3 - 2 * kHour}, {kDay3 + kHour, kDay3 + kHour + 9}}},
        WindowCase{"AcrossMidnightWithinAnHour", {kDay3 - 5, kDay3 + 9}, 0, 0, {}, {{kDay3 - 5, kDay3}, {kDay3, kDay3 + 9}}},
        WindowCase{"Empty", {kDay2, kDay2}, 0, 0, {}, {}},
        WindowCase{"Backwards", {kDay3, kDay2}, 0, 0, {}, {}}),
    [](const auto& row) { return row.param.name; });

}  // namespace
}  // namespace qora::collector
