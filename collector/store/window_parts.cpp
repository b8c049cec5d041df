#include "store/window_parts.h"

#include <climits>

#include "events/utc_time.h"

namespace qora::collector {

WindowParts SplitWindow(const TimeWindow& window) {
  const int64_t since = window.sinceMs.value_or(INT64_MIN);
  const int64_t until = window.untilMs.value_or(INT64_MAX);
  WindowParts parts;
  if (since >= until) return parts;
  int64_t wholeFrom = INT64_MIN;
  if (window.sinceMs) wholeFrom = DayStartMs(since) == since ? since : DayStartMs(since) + kDayMs;
  const int64_t wholeUntil = window.untilMs ? DayStartMs(until) : INT64_MAX;
  if (wholeFrom >= wholeUntil) {
    parts.edges.emplace_back(since, until);
    return parts;
  }
  parts.wholeFromMs = wholeFrom;
  parts.wholeUntilMs = wholeUntil;
  if (window.sinceMs && since < wholeFrom) parts.edges.emplace_back(since, wholeFrom);
  if (window.untilMs && wholeUntil < until) parts.edges.emplace_back(wholeUntil, until);
  return parts;
}

}  // namespace qora::collector
