#pragma once

#include "client/client_status.h"
#include "client/win/monitored_client.h"

namespace qora {

// One supervised run of the client, from its launch to the way it ended.
ClientStatus RunClient(MonitoredClient& client);

}  // namespace qora
