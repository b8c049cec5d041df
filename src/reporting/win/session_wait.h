#pragma once

#include "client/win/monitored_client.h"
#include "reporting/session_wait.h"

namespace qora {

// The session wait for one supervision record, through the Windows calls it needs.
SessionWaitEnding WaitForClientSession(MonitoredClient& client, uint32_t unitMillis, ClientSession& session,
                                       ClientStatus& status);

}  // namespace qora
