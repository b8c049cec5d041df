#pragma once

#include "client/client_status.h"
#include "client/win/monitored_client.h"

namespace qora {

// Reads the client's state without waiting: a set event first (clean shutdown, then caught crash,
// then last-chance exception; the one found is reset), then whether the process is gone.
ClientStatus PollClientStatus(MonitoredClient& client);

// Names how a client that vanished without a signal ended, for the final monitor event.
const char* ClassifyDisappearance(const MonitoredClient& client);

}  // namespace qora
