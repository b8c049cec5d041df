#include "store/window_parts.h"

#include <climits>

#include "events/utc_time.h"

namespace qora::collector {
namespace {

// The first multiple of `unit` at or after `at` (`at` itself when none fits in 64 bits).
int64_t CeilTo(int64_t at, int64_t start, int64_t unit) { return start == at || start > INT64_MAX - unit ? at : start + unit; }

// A span that holds no whole day: its whole hours, and the pieces of hours at its ends.
void SplitByHours(int64_t from, int64_t until, WindowParts& parts) {
  if (from >= until) return;
  const int64_t hourFrom = CeilTo(from, HourStartMs(from), kHourMs);
  const int64_t hourUntil = HourStartMs(until);
  if (hourFrom > hourUntil) {  // both ends in one hour
    parts.edges.emplace_back(from, until);
    return;
  }
  // Each edge stays within its hour, so within its day.
  if (from < hourFrom) parts.edges.emplace_back(from, hourFrom);
  if (hourFrom < hourUntil) parts.hours.emplace_back(hourFrom, hourUntil);
  if (hourUntil < until) parts.edges.emplace_back(hourUntil, until);
}

}  // namespace

WindowParts SplitWindow(const TimeWindow& window) {
  const int64_t since = window.sinceMs.value_or(INT64_MIN);
  const int64_t until = window.untilMs.value_or(INT64_MAX);
  WindowParts parts;
  if (since >= until) return parts;
  const int64_t wholeFrom = window.sinceMs ? CeilTo(since, DayStartMs(since), kDayMs) : INT64_MIN;
  const int64_t wholeUntil = window.untilMs ? DayStartMs(until) : INT64_MAX;
  if (wholeFrom >= wholeUntil) {
    SplitByHours(since, until, parts);
    return parts;
  }
  parts.wholeFromMs = wholeFrom;
  parts.wholeUntilMs = wholeUntil;
  if (window.sinceMs) SplitByHours(since, wholeFrom, parts);
  if (window.untilMs) SplitByHours(wholeUntil, until, parts);
  return parts;
}

}  // namespace qora::collector
