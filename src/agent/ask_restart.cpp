#include "agent/ask_restart.h"

namespace qora {

const Question kRestartQuestion = {"It appears that QORA has crashed.  Would you like to restart QORA?",
                                   "Restart QORA?", false};

bool AskRestart(const AgentPlatform& platform, ClientStatus status) {
  if (status != ClientStatus::CaughtCrash && status != ClientStatus::LastChanceException &&
      status != ClientStatus::Disappeared) {
    return false;
  }
  if (platform.ask(platform.context, kRestartQuestion)) {
    platform.log(platform.context, "User chose to restart, starting over...\n");
    return true;
  }
  platform.log(platform.context, "Chose NOT to restart QORA. :(\n");
  return false;
}

}  // namespace qora
