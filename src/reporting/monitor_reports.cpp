#include "reporting/monitor_reports.h"

#include "common/protocol/monitor_events.h"
#include "reporting/final_event_name.h"

namespace qora {

void ReportNeverGotSession(const AgentPlatform& platform, const ClientSession& session) {
  platform.submitEvent(platform.context, session.csid.chars, session.cid.chars, kNeverGotSessionEvent);
}

void ReportStart(const AgentPlatform& platform, const ClientSession& session) {
  platform.submitEvent(platform.context, session.csid.chars, session.cid.chars, kStartEvent);
}

void PingStep(const AgentPlatform& platform, PingCounter& counter, const ClientSession& session) {
  ++counter.quietPolls;
  if (counter.quietPolls < kPollsPerPing) {
    return;
  }
  platform.log(platform.context, session.csid.chars);
  platform.log(platform.context, "\n");
  platform.log(platform.context, session.cid.chars);
  platform.log(platform.context, "\n");
  platform.submitEvent(platform.context, session.csid.chars, session.cid.chars, kPingEvent);
  counter.quietPolls = 0;
}

void ReportFinal(const AgentPlatform& platform, ClientStatus status, uint32_t unitMillis,
                 const ClientSession& session) {
  const char* event = FinalEventName(
      status, status == ClientStatus::Disappeared ? platform.classifyDisappearance(platform.context) : "");
  const uint32_t retryStep = kRetryStepUnits * unitMillis;
  uint32_t retryDelay = 0;
  for (uint32_t attempt = 0; attempt < kFinalReportAttempts; ++attempt) {
    if (platform.submitEvent(platform.context, session.csid.chars, session.cid.chars, event)) {
      return;
    }
    platform.log(platform.context, "Problems sending report to client\n");
    platform.sleep(platform.context, retryDelay);
    retryDelay += retryStep;
  }
}

}  // namespace qora
