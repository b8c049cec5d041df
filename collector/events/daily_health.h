#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "events/run_health.h"

namespace qora::collector {

// The runs that began on one UTC day.
struct DayHealth {
  int64_t dayStartMs = 0;
  std::map<std::string, int64_t> outcomes;
  int64_t open = 0;
  int64_t neverGotSession = 0;
  std::optional<double> crashFreeRate;
};

// One entry per day from the first run's day to the last run's, days without runs included, so that
// a chart shows gaps as gaps.
std::vector<DayHealth> HealthByDay(const std::vector<Run>& runs);

}  // namespace qora::collector
