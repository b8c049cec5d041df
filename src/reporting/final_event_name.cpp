#include "reporting/final_event_name.h"

#include "common/protocol/monitor_events.h"

namespace qora {

const char* FinalEventName(ClientStatus status, const char* disappearanceName) {
  switch (status) {
    case ClientStatus::CleanShutdown:
      return kCleanEvent;
    case ClientStatus::CaughtCrash:
      return kCaughtCrashEvent;
    case ClientStatus::LastChanceException:
      return kLastChanceExceptionEvent;
    case ClientStatus::Disappeared:
      return disappearanceName;
    case ClientStatus::StillRunning:
    case ClientStatus::InstallCheckFailed:
      break;
  }
  return kErrorEvent;
}

}  // namespace qora
