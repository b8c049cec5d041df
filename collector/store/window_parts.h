#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "store/records.h"

namespace qora::collector {

// How a window of receive times is answered without reading events one by one: the whole UTC days
// inside it from the daily totals, and the pieces of at most two days at its ends from the rows
// themselves (runs by their first event, repair reports and rejections by their time). Exact, and no
// read costs more than two days of rows, however long the history.
struct WindowParts {
  int64_t wholeFromMs = 0;   // the whole days are [wholeFromMs, wholeUntilMs), empty when equal
  int64_t wholeUntilMs = 0;
  std::vector<std::pair<int64_t, int64_t>> edges;  // [from, until) spans, together within two days
};

WindowParts SplitWindow(const TimeWindow& window);

}  // namespace qora::collector
