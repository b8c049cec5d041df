#pragma once

#include <stdint.h>

#include "common/text/bounded_text.h"

namespace qora {

constexpr uint32_t kLogPathCapacity = 261;
typedef BoundedText<char, kLogPathCapacity> LogPathText;

extern const char kLogFileSuffix[];  // "\QORA\QORAQualityAgent.log"

// Builds the log file's path below the application-data folder. Returns false, and leaves the path
// unusable, when there is no folder or the whole path does not fit: a cut path could name another file.
bool BuildLogPath(const char* appDataFolder, LogPathText& path);

}  // namespace qora
