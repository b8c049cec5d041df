#pragma once

#include <windows.h>

#include "client/client_event_name.h"

namespace qora {

// Creates the manual-reset event "<prefix>-<processId>", or opens it with its state unchanged when
// the client made it first. Returns NULL when the platform refuses; nothing is logged.
HANDLE OpenClientEvent(const char* prefix, DWORD processId);

}  // namespace qora
