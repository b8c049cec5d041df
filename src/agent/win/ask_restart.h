#pragma once

#include "client/client_status.h"

namespace qora {

// After a crash-like end (caught crash, last-chance exception, disappearance) asks the user whether to
// restart the client; true on Yes. Any other status returns false without asking.
bool AskRestart(ClientStatus status);

}  // namespace qora
