#include "reporting/monitor_events.h"

namespace qora {

const char kNeverGotSessionEvent[] = "monitor_never_got_client_session_info";
const char kStartEvent[] = "monitor_start";
const char kPingEvent[] = "monitor_ping";

const char* FinalEventName(ClientStatus status, const char* disappearanceName) {
  switch (status) {
    case ClientStatus::CleanShutdown:
      return "monitor_clean";
    case ClientStatus::CaughtCrash:
      return "monitor_caught_crash";
    case ClientStatus::LastChanceException:
      return "monitor_caught_last_chance_exception";
    case ClientStatus::Disappeared:
      return disappearanceName;
    case ClientStatus::StillRunning:
    case ClientStatus::InstallCheckFailed:
      break;
  }
  return "monitor_error";
}

}  // namespace qora
