#pragma once

// The names of the monitor events, and which of them end a run.

#include <stdint.h>

namespace qora {

inline constexpr char kStartEvent[] = "monitor_start";
inline constexpr char kPingEvent[] = "monitor_ping";
inline constexpr char kNeverGotSessionEvent[] = "monitor_never_got_client_session_info";

// Final events: exactly one of them ends each run (the agent may repeat it while it retries).
inline constexpr char kCleanEvent[] = "monitor_clean";
inline constexpr char kCaughtCrashEvent[] = "monitor_caught_crash";
inline constexpr char kLastChanceExceptionEvent[] = "monitor_caught_last_chance_exception";
inline constexpr char kErrorEvent[] = "monitor_error";
// A client that vanished without a signal: "monitor_disappeared", or one of the names below it that
// DisappearanceName gives for a known exit code.
inline constexpr char kDisappeared[] = "monitor_disappeared";
inline constexpr char kDisappearedNoProcessHandle[] = "monitor_disappeared_no_process_handle";

// The final event that names how a client with this exit code ended when it vanished without a signal.
const char* DisappearanceName(uint32_t exitCode);

// True for every event that ends a run: the four named above and every "monitor_disappeared" name.
// `event` need not end with a terminator; `length` counts its characters.
bool IsFinalEvent(const char* event, uint32_t length);

}  // namespace qora
