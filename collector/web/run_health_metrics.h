#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "store/store_reader.h"

namespace qora::collector {

// The releases /metrics shows one by one; older ones are summed under "older", so that a team that
// ships every day does not grow the page (and Prometheus' series) without end.
inline constexpr size_t kMostMetricReleases = 20;

// The label of the runs that named no release (or something that is not a dotted version).
inline constexpr char kNoReleaseLabel[] = "none";

// Run health in the Prometheus text format (0.0.4), from all-time run totals per release as
// StoreReader::HealthByRelease gives them (newest version first, then "older", then ""):
//   qora_runs{outcome}                      runs of all releases by outcome, "open" and "never_got_session"
//                                           included
//   qora_finished_runs, qora_crash_free_rate     runs with an outcome, and the share of them clean
//   qora_release_runs{release,outcome}, qora_release_finished_runs{release},
//   qora_release_crash_free_rate{release}   the same per release: the newest kMostMetricReleases by
//                                           version, then "older", then "none"
// A rate is left out while there is no run with an outcome: 0 would read as "every run crashed".
// Outcomes are the agent's final events; a stored state that is none of them counts as "other", so
// that no stored text becomes a label of its own.
std::string RenderRunHealthMetrics(const std::vector<ReleaseHealth>& byRelease);

}  // namespace qora::collector
