#pragma once

#include "client/client_status.h"
#include "platform/agent_platform.h"

namespace qora {

// One supervised run of the client, from ending the previous run's client to the way this one ended:
// launch, install check, session wait, start report, watch with pings, final report.
ClientStatus RunClient(const AgentPlatform& platform);

}  // namespace qora
