#pragma once

#include <cstdint>
#include <optional>

namespace qora::collector {

// --alert-crash-free and --alert-min-runs: a release is judged only over enough runs, so that the
// first few runs of a new release (one crash in three) do not page anyone.
struct CrashFreeThreshold {
  double minRate = 0.99;
  int64_t minRuns = 200;
};

// The threshold's values are usable: a rate from 0 to 1 and at least one run.
bool IsUsableThreshold(const CrashFreeThreshold& threshold);

enum class CrashFreeVerdict { TooFewRuns, Healthy, Below };

struct CrashFreeJudgment {
  CrashFreeVerdict verdict = CrashFreeVerdict::TooFewRuns;
  std::optional<double> rate;  // clean runs / runs, when there were any runs
};

// A release's runs over the alert window (--alert-window): `runs` with an outcome, `cleanRuns` of
// them clean. Below when there are at least minRuns runs and the rate is under minRate.
CrashFreeJudgment JudgeCrashFree(int64_t cleanRuns, int64_t runs, const CrashFreeThreshold& threshold);

}  // namespace qora::collector
