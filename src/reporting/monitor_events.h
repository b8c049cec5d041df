#pragma once

#include "client/client_status.h"

namespace qora {

extern const char kNeverGotSessionEvent[];  // "monitor_never_got_client_session_info"
extern const char kStartEvent[];            // "monitor_start"
extern const char kPingEvent[];             // "monitor_ping"

// The event that reports how a run ended. A client that disappeared is named by disappearanceName.
const char* FinalEventName(ClientStatus status, const char* disappearanceName);

}  // namespace qora
