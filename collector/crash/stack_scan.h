#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "crash/minidump.h"

namespace qora::collector {

inline constexpr size_t kMaxScanFrames = 32;

struct StackFrame {
  uint64_t address = 0;
  std::optional<size_t> module;  // index into Minidump::modules; none when the address is in no module
  uint64_t offset = 0;           // from the module's base; the address itself when in no module
  std::optional<uint64_t> foundAt;  // the stack address the value was read from; none for the first frame
};

// A short picture of where the crashing thread was: first the instruction pointer, then each
// pointer-sized value on its stack, from the stack pointer up, that falls inside a module's image, up to
// kMaxScanFrames frames in all.
//
// This is a scan, not an unwind: without the modules' unwind tables nothing tells a return address from
// a stale one left by a call that has returned, or from a pointer to a module's data. The frames after
// the first are likely callers, not certain ones.
std::vector<StackFrame> ScanStack(const Minidump& dump);

// "QORAClient.exe+0x1a2b", or "0x7ffe12345678" for an address in no module.
std::string FrameText(const Minidump& dump, const StackFrame& frame);

}  // namespace qora::collector
