#pragma once

#include "verification/verify_options.h"

namespace qora {

// Makes the manifest's directory the process's current directory: overrideModulePath, or the
// directory of the agent's own program when that is empty. The change is never undone; a failure to
// change is ignored, and the manifest is then looked for wherever the current directory is.
void EnterManifestDirectory(const ModulePathText& overrideModulePath);

}  // namespace qora
