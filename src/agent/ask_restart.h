#pragma once

#include "client/client_status.h"
#include "platform/agent_platform.h"

namespace qora {

extern const Question kRestartQuestion;

// After a crash-like end (caught crash, last-chance exception, disappearance) asks the user whether to
// restart the client; true on Yes. Any other status returns false without asking.
bool AskRestart(const AgentPlatform& platform, ClientStatus status);

}  // namespace qora
