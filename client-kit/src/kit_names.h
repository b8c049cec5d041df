#pragma once

// The kit's own copy of the names that the agent and its client share, and the decimal form of a process
// id in them. The kit stands alone, so it keeps its copy here; a test of the project holds it against
// the agent's (common/protocol/client_contract.h). Pure code with no Windows header, so that test can
// read it on any machine.

#include <stddef.h>
#include <stdint.h>

namespace qora::kit {

// The three events are named "<prefix>-<process id in decimal>".
inline constexpr char kCleanShutdownEventPrefix[] = "QORA_clean_shutdown";
inline constexpr char kCaughtCrashEventPrefix[] = "QORA_caught_crash";
inline constexpr char kLastChanceExceptionEventPrefix[] = "QORA_last_chance_exception";

// Set up for an agent that takes crash dumps, both named like the events: the block in which the crash
// handling leaves the crashing thread's id and the address of its exception pointers, and the event by
// which such an agent says it has its dump. The block: a 32-bit thread id, four zero bytes, and the
// address as 64 bits, whatever the client's own width.
inline constexpr char kCrashInfoBlockPrefix[] = "QORA_crash_info";
inline constexpr char kDumpTakenEventPrefix[] = "QORA_dump_taken";
inline constexpr size_t kCrashInfoBlockBytes = 16;
inline constexpr uint32_t kDumpTakenWaitMillis = 10000;

struct CrashInfoBlock {
  uint32_t threadId;
  uint32_t reserved;
  uint64_t exceptionPointers;
};
static_assert(sizeof(CrashInfoBlock) == kCrashInfoBlockBytes, "the block's layout is fixed");

// The session file, below the user's roaming application-data folder; its folder is the part before the
// last backslash.
inline constexpr wchar_t kSessionFileBelowAppData[] = L"\\QORA\\client_session.txt";

// An id holds 1 to this many decimal digits: the agent keeps no more.
inline constexpr size_t kLongestId = 64;

// The decimal digits of a 32-bit value: at most ten, and the terminator.
inline constexpr size_t kDecimalCapacity = 11;

// Writes the unsigned decimal digits of `value` (no sign, no leading zeros) and a terminator; returns
// the count of digits.
template <typename Char>
size_t FormatDecimal(uint32_t value, Char (&digits)[kDecimalCapacity]) {
  Char reversed[kDecimalCapacity - 1];
  size_t count = 0;
  do {
    reversed[count++] = static_cast<Char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  for (size_t i = 0; i < count; ++i) {
    digits[i] = reversed[count - 1 - i];
  }
  digits[count] = 0;
  return count;
}

// The longest event name: the longest prefix, "-", ten digits, the terminator.
inline constexpr size_t kEventNameCapacity = sizeof kLastChanceExceptionEventPrefix + 1 + kDecimalCapacity - 1;

// "<prefix>-<processId>", into a buffer that always holds it.
inline void BuildEventName(const char* prefix, uint32_t processId, char (&name)[kEventNameCapacity]) {
  size_t at = 0;
  for (const char* c = prefix; *c != 0 && at < kEventNameCapacity - kDecimalCapacity - 1; ++c) {
    name[at++] = *c;
  }
  name[at++] = '-';
  char digits[kDecimalCapacity];
  FormatDecimal(processId, digits);
  for (const char* c = digits; *c != 0; ++c) {
    name[at++] = *c;
  }
  name[at] = 0;
}

}  // namespace qora::kit
