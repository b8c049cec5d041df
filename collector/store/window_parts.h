#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "store/records.h"

namespace qora::collector {

using TimeSpan = std::pair<int64_t, int64_t>;  // [from, until)

// How a window of receive times is answered without reading events one by one: the whole UTC days
// inside it from the daily totals, the whole hours of the days it cuts from the hourly totals, and
// only the pieces of at most two hours at its ends from the rows themselves (runs by their first
// event). Exact, and no read costs more than two hours of rows, however long the history.
struct WindowParts {
  int64_t wholeFromMs = 0;   // the whole days are [wholeFromMs, wholeUntilMs), empty when equal
  int64_t wholeUntilMs = 0;
  std::vector<TimeSpan> hours;  // spans of whole hours, at most two, together within two days
  std::vector<TimeSpan> edges;  // spans within one hour each, at most two
};

WindowParts SplitWindow(const TimeWindow& window);

}  // namespace qora::collector
