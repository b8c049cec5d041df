#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "store/crash_store.h"
#include "store/release_groups.h"
#include "store/store_reader.h"
#include "web/health_report.h"

namespace qora::collector {

// The releases the view shows one by one, like /metrics; older ones are summed into one row.
inline constexpr size_t kMostComparedReleases = 20;
// The new and the regressed groups named (and linked) per release; the rest are counted.
inline constexpr size_t kGroupsNamedPerRelease = 10;

// A release's runs and whether there are enough to judge its rate.
struct ReleaseRate {
  int64_t runs = 0;          // every run that named it, open ones included
  int64_t finishedRuns = 0;  // the runs with an outcome: the rate's base
  bool judged = false;       // finishedRuns reached the bound
  std::optional<double> crashFreeRate;  // clean runs over finished runs, only when judged
};

struct ComparedRelease {
  std::string release;
  ReleaseRate rate;
  std::optional<std::string> previous;  // the release before it by version order; none for the oldest
  ReleaseRate previousRate;
  std::optional<double> change;  // the rate less the previous release's, when both are judged
  GroupsOfRelease groups;
};

struct ReleaseComparison {
  int64_t minRuns = 0;
  std::vector<ComparedRelease> releases;  // the newest kMostComparedReleases versions, newest first
  std::optional<ReleaseRate> older;       // the releases before those, summed
  std::optional<ReleaseRate> unnamed;     // the runs that named no release
  bool groupsComplete = true;             // false when a bound left groups uncounted
};

// The rate of runs as HealthByRelease counts them, judged only from `minRuns` finished runs on.
ReleaseRate RateOf(const HealthSummary& health, int64_t minRuns);

// The versions the view shows, from HealthByRelease's list (newest version first).
std::vector<std::string> ComparedReleaseNames(const std::vector<ReleaseHealth>& byRelease);

// Each shown release beside the next older one in `byRelease` (newest version first, then "older",
// then the runs without a release), with its groups from `groups`.
ReleaseComparison CompareReleases(const std::vector<ReleaseHealth>& byRelease, const ReleaseGroupsRead& groups,
                                  int64_t minRuns);

// The view for a filter: run totals of the filter's window and client (StoreReader::HealthByRelease,
// from the release totals), groups of all clients and all time (ReadReleaseGroups).
ReleaseComparison ReadReleaseComparison(StoreReader& runs, CrashReader& crashes, const HealthFilter& filter,
                                        int64_t minRuns);

}  // namespace qora::collector
