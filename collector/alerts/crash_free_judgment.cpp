#include "alerts/crash_free_judgment.h"

#include <algorithm>
#include <cmath>

namespace qora::collector {

bool IsUsableThreshold(const CrashFreeThreshold& threshold) {
  return std::isfinite(threshold.minRate) && threshold.minRate >= 0 && threshold.minRate <= 1 &&
         threshold.minRuns >= 1;
}

CrashFreeJudgment JudgeCrashFree(int64_t cleanRuns, int64_t runs, const CrashFreeThreshold& threshold) {
  CrashFreeJudgment judgment;
  if (runs <= 0) return judgment;
  cleanRuns = std::clamp<int64_t>(cleanRuns, 0, runs);
  judgment.rate = static_cast<double>(cleanRuns) / static_cast<double>(runs);
  if (runs < threshold.minRuns) return judgment;
  judgment.verdict = *judgment.rate < threshold.minRate ? CrashFreeVerdict::Below : CrashFreeVerdict::Healthy;
  return judgment;
}

}  // namespace qora::collector
