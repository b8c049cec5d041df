#pragma once

#include "client/win/monitored_client.h"

namespace qora {

// Starts the client with the agent's own arguments and creates its three named events. Expects the
// record's handles to be released already; sets them, the process id, and clears firstLaunch.
void LaunchClient(MonitoredClient& client);

}  // namespace qora
