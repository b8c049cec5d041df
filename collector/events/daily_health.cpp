#include "events/daily_health.h"

#include <algorithm>

#include "events/utc_time.h"

namespace qora::collector {

std::vector<DayHealth> HealthByDay(const std::vector<Run>& runs) {
  std::vector<DayHealth> days;
  if (runs.empty()) return days;
  int64_t first = DayStartMs(runs.front().firstAtMs);
  int64_t last = first;
  for (const Run& run : runs) {
    first = std::min(first, DayStartMs(run.firstAtMs));
    last = std::max(last, DayStartMs(run.firstAtMs));
  }
  for (int64_t day = first; day <= last; day += kDayMs) days.push_back(DayHealth{day, {}, 0, 0, std::nullopt});
  std::vector<int64_t> withOutcome(days.size()), clean(days.size());
  for (const Run& run : runs) {
    const size_t index = static_cast<size_t>((DayStartMs(run.firstAtMs) - first) / kDayMs);
    DayHealth& day = days[index];
    if (run.outcome) {
      ++day.outcomes[*run.outcome];
      ++withOutcome[index];
      if (IsCleanOutcome(*run.outcome)) ++clean[index];
    }
    if (run.open()) ++day.open;
    if (run.neverGotSession) ++day.neverGotSession;
  }
  for (size_t i = 0; i < days.size(); ++i) {
    if (withOutcome[i] > 0) days[i].crashFreeRate = static_cast<double>(clean[i]) / static_cast<double>(withOutcome[i]);
  }
  return days;
}

}  // namespace qora::collector
