#pragma once

#include "platform/agent_platform.h"

namespace qora {

// The agent's life: runs the client, and runs it again for as long as a run ends crash-like and the user
// answers Yes. Then lets go of the last client's handles; a client that still runs goes on without the
// agent.
void RunSupervisorLoop(const AgentPlatform& platform);

}  // namespace qora
