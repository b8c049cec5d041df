#pragma once

#include <windows.h>

#include "reporting/client_version.h"

namespace qora {

// The file version of the program that the client process runs, from its version resource, read through
// version.dll. Empty when the program has none, or it cannot be read; each outcome is logged.
void ReadClientVersion(HANDLE process, ClientVersionText& version);

}  // namespace qora
