#include "reporting/win/monitor_reports.h"

#include "client/win/poll_client.h"
#include "common/protocol/monitor_events.h"
#include "log/win/log.h"
#include "reporting/final_event_name.h"
#include "reporting/win/submit_monitor_event.h"

namespace qora {
namespace {

constexpr uint32_t kPollsPerPing = 300;
constexpr uint32_t kFinalReportAttempts = 10;
constexpr uint32_t kRetryStepUnits = 5;

}  // namespace

void ReportNeverGotSession(const ClientSession& session) {
  SubmitMonitorEvent(session.csid.chars, session.cid.chars, kNeverGotSessionEvent);
}

void ReportStart(const ClientSession& session) {
  SubmitMonitorEvent(session.csid.chars, session.cid.chars, kStartEvent);
}

void PingStep(PingCounter& counter, const ClientSession& session) {
  ++counter.quietPolls;
  if (counter.quietPolls < kPollsPerPing) {
    return;
  }
  Log(session.csid.chars);
  Log("\n");
  Log(session.cid.chars);
  Log("\n");
  SubmitMonitorEvent(session.csid.chars, session.cid.chars, kPingEvent);
  counter.quietPolls = 0;
}

void ReportFinal(ClientStatus status, const MonitoredClient& client, uint32_t unitMillis,
                 const ClientSession& session) {
  const char* event =
      FinalEventName(status, status == ClientStatus::Disappeared ? ClassifyDisappearance(client) : "");
  const uint32_t retryStep = kRetryStepUnits * unitMillis;  // unsigned 32-bit, as every sleep of a run
  uint32_t retryDelay = 0;
  for (uint32_t attempt = 0; attempt < kFinalReportAttempts; ++attempt) {
    if (SubmitMonitorEvent(session.csid.chars, session.cid.chars, event)) {
      return;
    }
    Log("Problems sending report to client\n");
    Sleep(retryDelay);
    retryDelay += retryStep;
  }
}

}  // namespace qora
