#pragma once

#include <stdint.h>

#include "log/bounded_text.h"

namespace qora {

constexpr uint32_t kEventNameCapacity = 513;
typedef BoundedText<char, kEventNameCapacity> EventNameText;

extern const char kCleanShutdownEventPrefix[];         // "QORA_clean_shutdown"
extern const char kCaughtCrashEventPrefix[];           // "QORA_caught_crash"
extern const char kLastChanceExceptionEventPrefix[];   // "QORA_last_chance_exception"

// The name under which the agent and the client share one event: the prefix, "-", the process id.
const char* BuildClientEventName(const char* prefix, uint32_t processId, EventNameText& name);

}  // namespace qora
