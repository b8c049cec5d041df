#pragma once

#include "platform/agent_platform.h"

namespace qora {

// Checks the client's install against its manifest while the client starts. A failed check leads to
// the repair offer, and the run then ends without watching the client: false.
bool VerifyInstall(const AgentPlatform& platform);

}  // namespace qora
