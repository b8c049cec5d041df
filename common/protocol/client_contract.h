#pragma once

// What the agent and the client it watches share on one machine: three named manual-reset events,
// each named "<prefix>-<client process id in decimal>", the session file in which the client leaves its
// two identifiers, and the exit codes with which the agent ends a client.

#include <stdint.h>

#include "common/text/wide_char.h"

namespace qora {

inline constexpr char kCleanShutdownEventPrefix[] = "QORA_clean_shutdown";
inline constexpr char kCaughtCrashEventPrefix[] = "QORA_caught_crash";
inline constexpr char kLastChanceExceptionEventPrefix[] = "QORA_last_chance_exception";

// Below the user's roaming application-data folder: "<session id>\n<client id>\n" in decimal.
inline constexpr WideChar kSessionFileBelowAppData[] = QORA_WIDE("\\QORA\\client_session.txt");

// The exit codes the agent gives a client that it ends: before a restart, when the previous client still
// runs; and when the user accepts the repair offer.
inline constexpr uint32_t kRestartExitCode = 3;
inline constexpr uint32_t kRepairExitCode = 4;

}  // namespace qora
