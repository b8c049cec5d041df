#pragma once

#include "client/win/monitored_client.h"
#include "platform/agent_platform.h"

namespace qora {

// The platform table on Windows: each entry one thin call, every client call on this supervision
// record. The record must outlive the table.
AgentPlatform WindowsPlatform(MonitoredClient& client);

}  // namespace qora
