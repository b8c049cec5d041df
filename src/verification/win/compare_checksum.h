#pragma once

#include "verification/install_failure.h"
#include "verification/verify_options.h"

namespace qora {

// Checks every file listed in checksum.txt against its recorded CRC-32. The manifest's directory is
// overrideModulePath, or the agent's own directory when that is empty; it becomes the process's current
// directory and stays so. True only when at least one file was compared and all of them matched.
bool CompareChecksum(const ModulePathText& overrideModulePath, InstallFailureReport& report);

}  // namespace qora
