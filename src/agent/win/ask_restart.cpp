#include "agent/win/ask_restart.h"

#include <windows.h>

#include "log/win/log.h"

namespace qora {

bool AskRestart(ClientStatus status) {
  if (status != ClientStatus::CaughtCrash && status != ClientStatus::LastChanceException &&
      status != ClientStatus::Disappeared) {
    return false;
  }
  const int answer = MessageBoxA(NULL, "It appears that QORA has crashed.  Would you like to restart QORA?",
                                 "Restart QORA?", MB_YESNO | MB_TOPMOST);
  if (answer == IDYES) {
    Log("User chose to restart, starting over...\n");
    return true;
  }
  Log("Chose NOT to restart QORA. :(\n");
  return false;
}

}  // namespace qora
