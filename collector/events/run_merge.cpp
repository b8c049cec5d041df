#include "events/run_merge.h"

#include <algorithm>

#include "common/protocol/monitor_events.h"
#include "events/monitor_event.h"
#include "events/run_health.h"
#include "events/utc_time.h"

namespace qora::collector {

std::string RunState(const RunRow& run) {
  if (!run.outcome.empty()) return run.outcome;
  if (run.neverGot) return kNeverGotState;
  if (IsSessionId(run.csid)) return kOpenState;
  return kPlainState;
}

void MergeEvent(RunRow& run, std::string_view event, std::string_view extra, const EventMark& mark) {
  if (run.events == 0) {
    run.firstAtMs = mark.atMs;
    run.lastAtMs = mark.atMs;
  } else {
    run.firstAtMs = std::min(run.firstAtMs, mark.atMs);
    run.lastAtMs = std::max(run.lastAtMs, mark.atMs);
  }
  ++run.events;
  if (IsFinalEvent(event)) {
    // The agent's retries repeat the final event; a later, different one does not change the outcome.
    if (run.outcome.empty() || mark < run.outcomeMark) {
      run.outcome = std::string(event);
      run.outcomeMark = mark;
    }
  } else if (event == qora::kNeverGotSessionEvent && !IsSessionId(run.csid)) {
    run.neverGot = true;
  }
  if (!extra.empty() && IsValidRelease(extra) && (run.release.empty() || mark < run.releaseMark)) {
    run.release = std::string(extra);
    run.releaseMark = mark;
  }
}

std::optional<RunPlace> PlaceOf(const RunRow& run) {
  if (run.events == 0) return std::nullopt;
  return RunPlace{DayStartMs(run.firstAtMs), HourStartMs(run.firstAtMs), RunState(run), run.release};
}

}  // namespace qora::collector
