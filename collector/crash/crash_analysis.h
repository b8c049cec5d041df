#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "crash/stack_unwind.h"

namespace qora::collector {

// The group every unreadable dump falls into. Signature ids are 16 hex digits, so it names no crash.
inline constexpr std::string_view kUnreadableGroup = "unreadable";

// What the collector keeps about one uploaded dump. A dump the reader refuses is kept with `problem`
// and nothing else taken from its bytes: no module name or address of it is shown or grouped on.
struct CrashAnalysis {
  bool readable = false;
  std::string problem;      // the reader's reason, when not readable
  std::string signatureId;  // kUnreadableGroup when not readable
  std::string signature;    // the signature text; "unreadable dump" when not readable
  std::string module;       // the faulting module's file name, "unknown", or empty when not readable
  std::string moduleVersion;
  uint32_t code = 0;
  std::vector<std::string> frames;  // the crashing thread's stack, "module+0xoffset" each
  std::string os;   // "10.0.19045"
  std::string cpu;  // "x86" or "x64": the crashed process's
  // The code ids and debug ids of the dump's modules, as the symbol store files them, at most
  // kMaxRecordedModuleIds: the symbols that reach the store later find the dump by them.
  std::vector<std::string> moduleIds;
};

inline constexpr size_t kMaxRecordedModuleIds = 512;

// The frames come from the unwinder (stack_unwind.h) where a module's binary lets it find a caller, and
// from the stack scan (stack_scan.h) as before where none does: without binaries, the scan's frames alone.
CrashAnalysis AnalyzeCrashDump(std::string_view bytes, const ModuleBinaries& binaries = {});

}  // namespace qora::collector
