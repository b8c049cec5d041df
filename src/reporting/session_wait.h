#pragma once

#include <stdint.h>

#include "client/client_status.h"
#include "platform/agent_platform.h"
#include "reporting/client_session.h"

namespace qora {

constexpr uint32_t kSessionWaitTries = 300;

enum class SessionWaitEnding {
  GotSession,   // the identifiers are known and the client still runs
  ClientEnded,  // a poll during the wait found the client signalled or gone
  NeverGot,     // the client still runs, but its session id never came
};

// Waits up to 300 time units for the client's session file: a read, then a poll, then a sleep of one
// unit, per try. Logs the identifiers it ends with; `status` is the last poll's result.
SessionWaitEnding WaitForClientSession(const AgentPlatform& platform, uint32_t unitMillis, ClientSession& session,
                                       ClientStatus& status);

}  // namespace qora
