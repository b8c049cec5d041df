#pragma once

#include <windows.h>

namespace qora {

// The user's application-data folder as the shell reports it, or an empty text when it cannot say:
// every caller then leaves out what it keeps there. Always ends within the buffer.
void ReadAppDataFolder(wchar_t (&folder)[MAX_PATH]);

}  // namespace qora
