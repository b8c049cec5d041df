#pragma once

#include <windows.h>

#include "common/text/bounded_text.h"
#include "crash/dump_name.h"

namespace qora {

// The application-data folder (at most MAX_PATH), "\QORA\dumps", "\" and a dump's name.
constexpr uint32_t kDumpPathCapacity = MAX_PATH + 12 + 1 + kDumpNameCapacity;
typedef BoundedText<wchar_t, kDumpPathCapacity> DumpPathText;

// "%APPDATA%\QORA\dumps". False when the user has no application-data folder.
bool DumpsFolderPath(DumpPathText& folder);

// The folder for a new dump: the dumps folder, created when missing, but only inside a "QORA" folder
// that is there already; the agent never creates "QORA" itself. False, logged, when there is none.
bool PrepareDumpsFolder(DumpPathText& folder);

// "<folder>\<name>".
void DumpFilePath(const DumpPathText& folder, const wchar_t* name, DumpPathText& path);

// The oldest of the agent's dumps in the folder whose name sorts after `after` (every one for an empty
// `after`), and how many of the agent's dumps there are. False when there is none after `after`.
bool FindOldestDump(const DumpPathText& folder, const wchar_t* after, DumpNameText& oldest, uint32_t& count);

}  // namespace qora
