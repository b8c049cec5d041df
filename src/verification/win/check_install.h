#pragma once

#include "verification/install_failure.h"

namespace qora {

// Checks the client's install against its manifest, unless the agent was told "-checksumSkip": reads
// the agent's switches, then compares every listed file, with a time stamp before and after. True when
// the install passed or the check was skipped; false fills the report with the file it stopped on.
bool CheckInstall(InstallFailureReport& report);

}  // namespace qora
