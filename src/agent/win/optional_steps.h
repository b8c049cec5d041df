#pragma once

#include "platform/agent_platform.h"

namespace qora {

// The steps that build options add to the Windows platform table. Both keep to the supervision record
// that the table was made for; call them after WindowsPlatform and before the table is used.

// The client's file version, read once per launch, as the extra value of every monitor event.
void AddClientVersionReport(AgentPlatform& platform);

// Crash dumps: the "dump taken" event created at each launch, a dump of a client that signals a crash,
// and the upload of pending dumps at the quiet moments the decisions choose.
void AddCrashDumpSteps(AgentPlatform& platform);

}  // namespace qora
