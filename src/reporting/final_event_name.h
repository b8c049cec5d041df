#pragma once

#include "client/client_status.h"

namespace qora {

// The event that reports how a run ended. A client that disappeared is named by disappearanceName.
const char* FinalEventName(ClientStatus status, const char* disappearanceName);

}  // namespace qora
