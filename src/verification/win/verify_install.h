#pragma once

#include "client/win/monitored_client.h"

namespace qora {

// Checks the client's install against its manifest while the client starts, unless the agent was told
// "-checksumSkip". On a failed check offers the repair and returns false.
bool VerifyInstall(MonitoredClient& client);

}  // namespace qora
