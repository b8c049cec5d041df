#pragma once

#include <string>
#include <vector>

#include "events/daily_health.h"

namespace qora::collector {

// Stacked bars, one a day: how the runs that began that day ended (open and never-got runs on top).
std::string RunsPerDayChart(const std::vector<DayHealth>& days);

// The share of runs with an outcome that ended clean, one point a day; days without such runs break
// the line.
std::string CrashFreeRateChart(const std::vector<DayHealth>& days);

// The colour an outcome is drawn in, so that the charts and the tables agree.
std::string OutcomeColour(const std::string& outcome);

}  // namespace qora::collector
