#include "common/protocol/monitor_events.h"

namespace qora {
namespace {

struct Disappearance {
  uint32_t exitCode;
  const char* name;
};

// Searched in this order; the first match wins.
const Disappearance kDisappearances[] = {
    {0, "monitor_disappeared_clean_shutdown"},
    {1, "monitor_disappeared_killed_by_tm"},
    {259, "monitor_disappeared_still_running"},
    {0xB1435, "monitor_disappeared_out_of_memory"},
    {0xC0000409, "monitor_disappeared_stack_buffer_overrun"},
    {0x40010004, "monitor_disappeared_ui_unresponsive"},
    {0x30000001, "monitor_disappeared_ui_unresponsive"},
};

// True when the first `length` characters of `event` are exactly `name`.
bool Is(const char* event, uint32_t length, const char* name) {
  uint32_t at = 0;
  for (; at < length; ++at) {
    if (name[at] == 0 || name[at] != event[at]) {
      return false;
    }
  }
  return name[at] == 0;
}

bool StartsWith(const char* event, uint32_t length, const char* prefix) {
  uint32_t at = 0;
  for (; prefix[at] != 0; ++at) {
    if (at == length || prefix[at] != event[at]) {
      return false;
    }
  }
  return true;
}

}  // namespace

const char* DisappearanceName(uint32_t exitCode) {
  for (const Disappearance& row : kDisappearances) {
    if (row.exitCode == exitCode) {
      return row.name;
    }
  }
  return kDisappeared;
}

bool IsFinalEvent(const char* event, uint32_t length) {
  return Is(event, length, kCleanEvent) || Is(event, length, kCaughtCrashEvent) ||
         Is(event, length, kLastChanceExceptionEvent) || Is(event, length, kErrorEvent) ||
         StartsWith(event, length, kDisappeared);
}

}  // namespace qora
