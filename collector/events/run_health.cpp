#include "events/run_health.h"

#include <tuple>

#include "client/client_status.h"
#include "client/disappearance.h"
#include "reporting/monitor_events.h"

namespace collector {
namespace {

// The final event names come from the agent's own table, so the two cannot drift apart.
bool IsNamedFinalEvent(std::string_view event) {
  using qora::ClientStatus;
  for (ClientStatus status : {ClientStatus::CleanShutdown, ClientStatus::CaughtCrash,
                              ClientStatus::LastChanceException, ClientStatus::StillRunning}) {
    if (event == qora::FinalEventName(status, qora::kDisappeared)) return true;
  }
  return false;
}

}  // namespace

bool Run::HasSession() const { return !csid.empty() && csid != "0"; }

bool IsFinalEvent(std::string_view event) {
  const std::string_view disappeared = qora::kDisappeared;
  return IsNamedFinalEvent(event) || event.substr(0, disappeared.size()) == disappeared;
}

bool IsCleanOutcome(std::string_view event) {
  return event == qora::FinalEventName(qora::ClientStatus::CleanShutdown, qora::kDisappeared);
}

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

}  // namespace collector
