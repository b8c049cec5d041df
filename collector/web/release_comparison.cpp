#include "web/release_comparison.h"

#include "events/release_version.h"
#include "events/run_health.h"

namespace qora::collector {
namespace {

struct RunCounts {
  int64_t runs = 0;
  int64_t finished = 0;
  int64_t clean = 0;
};

RunCounts CountsOf(const HealthSummary& health) {
  RunCounts counts;
  counts.runs = health.runs;
  for (const auto& [outcome, runs] : health.outcomes) {
    counts.finished += runs;
    if (IsCleanOutcome(outcome)) counts.clean += runs;
  }
  return counts;
}

ReleaseRate RateOfCounts(const RunCounts& counts, int64_t minRuns) {
  ReleaseRate rate;
  rate.runs = counts.runs;
  rate.finishedRuns = counts.finished;
  rate.judged = counts.finished > 0 && counts.finished >= minRuns;
  if (rate.judged) rate.crashFreeRate = static_cast<double>(counts.clean) / static_cast<double>(counts.finished);
  return rate;
}

bool IsVersionRow(const ReleaseHealth& release) { return IsDottedVersion(release.release); }

}  // namespace

ReleaseRate RateOf(const HealthSummary& health, int64_t minRuns) { return RateOfCounts(CountsOf(health), minRuns); }

std::vector<std::string> ComparedReleaseNames(const std::vector<ReleaseHealth>& byRelease) {
  std::vector<std::string> names;
  for (const ReleaseHealth& release : byRelease) {
    if (IsVersionRow(release) && names.size() < kMostComparedReleases) names.push_back(release.release);
  }
  return names;
}

ReleaseComparison CompareReleases(const std::vector<ReleaseHealth>& byRelease, const ReleaseGroupsRead& groups,
                                  int64_t minRuns) {
  ReleaseComparison comparison;
  comparison.minRuns = minRuns;
  comparison.groupsComplete = groups.complete;
  std::vector<const ReleaseHealth*> versions;
  RunCounts older;
  bool anyOlder = false;
  RunCounts unnamed;
  bool anyUnnamed = false;
  for (const ReleaseHealth& release : byRelease) {
    if (IsVersionRow(release)) {
      versions.push_back(&release);
      continue;
    }
    // The store's own fold of the oldest versions, and the runs that named no release.
    const RunCounts counts = CountsOf(release.health);
    RunCounts& into = release.release.empty() ? unnamed : older;
    (release.release.empty() ? anyUnnamed : anyOlder) = true;
    into.runs += counts.runs;
    into.finished += counts.finished;
    into.clean += counts.clean;
  }
  for (size_t i = 0; i < versions.size(); ++i) {
    if (i >= kMostComparedReleases) {
      const RunCounts counts = CountsOf(versions[i]->health);
      older.runs += counts.runs;
      older.finished += counts.finished;
      older.clean += counts.clean;
      anyOlder = true;
      continue;
    }
    ComparedRelease shown;
    shown.release = versions[i]->release;
    shown.rate = RateOf(versions[i]->health, minRuns);
    if (i + 1 < versions.size()) {
      shown.previous = versions[i + 1]->release;
      shown.previousRate = RateOf(versions[i + 1]->health, minRuns);
      if (shown.rate.crashFreeRate && shown.previousRate.crashFreeRate) {
        shown.change = *shown.rate.crashFreeRate - *shown.previousRate.crashFreeRate;
      }
    }
    const auto found = groups.byRelease.find(shown.release);
    if (found != groups.byRelease.end()) shown.groups = found->second;
    comparison.releases.push_back(std::move(shown));
  }
  if (anyOlder) comparison.older = RateOfCounts(older, minRuns);
  if (anyUnnamed) comparison.unnamed = RateOfCounts(unnamed, minRuns);
  return comparison;
}

ReleaseComparison ReadReleaseComparison(StoreReader& runs, CrashReader& crashes, const HealthFilter& filter,
                                        int64_t minRuns) {
  const std::vector<ReleaseHealth> byRelease = runs.HealthByRelease(filter.window, filter.cid);
  const ReleaseGroupsRead groups = crashes.GroupsOfReleases(ComparedReleaseNames(byRelease), kGroupsNamedPerRelease);
  return CompareReleases(byRelease, groups, minRuns);
}

}  // namespace qora::collector
