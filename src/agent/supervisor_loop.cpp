#include "agent/supervisor_loop.h"

#include "agent/ask_restart.h"
#include "agent/run_client.h"

namespace qora {

void RunSupervisorLoop(const AgentPlatform& platform) {
  while (AskRestart(platform, RunClient(platform))) {
  }
  if (platform.uploadPendingDumps != nullptr) {
    platform.uploadPendingDumps(platform.context);
  }
  platform.releaseClient(platform.context);
}

}  // namespace qora
