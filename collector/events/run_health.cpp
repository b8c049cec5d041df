#include "events/run_health.h"

#include <tuple>

#include "common/protocol/monitor_events.h"

namespace qora::collector {

bool IsSessionId(std::string_view csid) { return !csid.empty() && csid != "0"; }

bool Run::HasSession() const { return IsSessionId(csid); }

bool IsFinalEvent(std::string_view event) {
  return qora::IsFinalEvent(event.data(), static_cast<uint32_t>(event.size()));
}

bool IsCleanOutcome(std::string_view event) { return event == kCleanEvent; }

std::vector<Run> GroupRuns(const std::vector<StoredEvent>& oldestFirst) {
  std::vector<Run> runs;
  std::map<std::pair<std::string, std::string>, size_t> bySession;
  for (const StoredEvent& stored : oldestFirst) {
    Run candidate;
    candidate.cid = stored.cid;
    candidate.csid = stored.csid;
    candidate.firstAtMs = stored.receivedAtMs;
    Run* run = nullptr;
    if (candidate.HasSession()) {
      const auto [found, added] = bySession.try_emplace({stored.cid, stored.csid}, runs.size());
      if (added) runs.push_back(candidate);
      run = &runs[found->second];
    } else {
      runs.push_back(candidate);
      run = &runs.back();
    }
    if (IsFinalEvent(stored.event)) {
      if (!run->outcome) run->outcome = stored.event;  // the agent's retries repeat it
    } else if (stored.event == qora::kNeverGotSessionEvent && !run->HasSession()) {
      run->neverGotSession = true;
    }
  }
  return runs;
}

HealthSummary Summarize(const std::vector<Run>& runs) {
  HealthSummary summary;
  int64_t withOutcome = 0;
  int64_t clean = 0;
  for (const Run& run : runs) {
    ++summary.runs;
    if (run.open()) ++summary.open;
    if (run.neverGotSession) ++summary.neverGotSession;
    if (run.outcome) {
      ++summary.outcomes[*run.outcome];
      ++withOutcome;
      if (IsCleanOutcome(*run.outcome)) ++clean;
    }
  }
  if (withOutcome > 0) summary.crashFreeRate = static_cast<double>(clean) / static_cast<double>(withOutcome);
  return summary;
}

}  // namespace qora::collector
