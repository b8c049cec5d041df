#pragma once

#include <stdint.h>

#include "client/client_status.h"
#include "client/win/monitored_client.h"
#include "reporting/client_session.h"

namespace qora {

// The monitor events of one run.
void ReportNeverGotSession(const ClientSession& session);
void ReportStart(const ClientSession& session);

// Counts the watch loop's quiet polls and sends "monitor_ping" after every 300th.
struct PingCounter {
  uint32_t quietPolls;
};
void PingStep(PingCounter& counter, const ClientSession& session);

// Reports how the run ended, with up to 10 attempts and a pause that grows by 5 time units after
// each failed one.
void ReportFinal(ClientStatus status, const MonitoredClient& client, uint32_t unitMillis,
                 const ClientSession& session);

}  // namespace qora
