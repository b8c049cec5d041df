#pragma once

#include <stdint.h>

#include "client/win/monitored_client.h"

namespace qora {

// Tells the user the install is corrupt and asks whether to fix it now. On Yes ends the client (exit
// code 4) and opens the repair page, which names the failing file, its size and the system's version.
void OfferInstallRepair(const MonitoredClient& client, const char* failedFileName, uint32_t failedFileLength);

}  // namespace qora
