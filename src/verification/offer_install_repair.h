#pragma once

#include <stdint.h>

#include "platform/agent_platform.h"

namespace qora {

extern const Question kRepairQuestion;
constexpr uint32_t kAfterRepairKillMillis = 500;  // lets the client go before its files are replaced

// Tells the user the install is corrupt and asks whether to fix it now. On Yes ends the client, when
// one is held (exit code 4), and opens the repair page, which names the failing file, its size and the
// system's version.
void OfferInstallRepair(const AgentPlatform& platform, const char* failedFileName, uint32_t failedFileLength);

}  // namespace qora
