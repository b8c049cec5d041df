#pragma once

#include <stdint.h>

#include "client/client_status.h"
#include "platform/agent_platform.h"
#include "reporting/client_session.h"

namespace qora {

constexpr uint32_t kPollsPerPing = 300;
constexpr uint32_t kFinalReportAttempts = 10;
constexpr uint32_t kRetryStepUnits = 5;

// The monitor events of one run. The never-got report, the start report and the pings are sent once,
// whatever becomes of them.
void ReportNeverGotSession(const AgentPlatform& platform, const ClientSession& session);
void ReportStart(const AgentPlatform& platform, const ClientSession& session);

// Counts the watch loop's quiet polls and sends "monitor_ping" after every 300th.
struct PingCounter {
  uint32_t quietPolls;
};
void PingStep(const AgentPlatform& platform, PingCounter& counter, const ClientSession& session);

// Reports how the run ended, with up to 10 attempts and a pause after each failed one that starts at 0
// and grows by 5 time units (in unsigned 32-bit arithmetic, as every sleep of a run).
void ReportFinal(const AgentPlatform& platform, ClientStatus status, uint32_t unitMillis,
                 const ClientSession& session);

}  // namespace qora
