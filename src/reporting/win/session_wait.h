#pragma once

#include <stdint.h>

#include "client/client_status.h"
#include "client/win/monitored_client.h"
#include "reporting/client_session.h"

namespace qora {

enum class SessionWaitEnding {
  GotSession,   // the identifiers are known and the client still runs
  ClientEnded,  // a poll during the wait found the client signalled or gone
  NeverGot,     // the client still runs, but its session id never came
};

// Waits up to 300 time units for the client's session file, polling the client between reads, and
// logs the identifiers it ends with. `status` is the last poll's result.
SessionWaitEnding WaitForClientSession(MonitoredClient& client, uint32_t unitMillis, ClientSession& session,
                                       ClientStatus& status);

}  // namespace qora
