#include "crash/stack_scan.h"

#include <algorithm>

#include "crash/crash_signature.h"
#include "crash/hex_text.h"

namespace qora::collector {
namespace {

// The modules by base address, to find the one holding an address in a logarithmic number of steps;
// the reader has made sure that no two overlap.
class ModuleFinder {
 public:
  explicit ModuleFinder(const std::vector<MinidumpModule>& modules) : modules_(modules) {
    for (size_t i = 0; i < modules.size(); ++i) byBase_.push_back(i);
    std::sort(byBase_.begin(), byBase_.end(), [&](size_t a, size_t b) { return modules[a].base < modules[b].base; });
  }

  std::optional<size_t> Find(uint64_t address) const {
    auto after = std::upper_bound(byBase_.begin(), byBase_.end(), address,
                                  [&](uint64_t value, size_t index) { return value < modules_[index].base; });
    if (after == byBase_.begin()) return std::nullopt;
    const size_t index = *--after;
    if (!modules_[index].Contains(address)) return std::nullopt;
    return index;
  }

 private:
  const std::vector<MinidumpModule>& modules_;
  std::vector<size_t> byBase_;
};

uint64_t ReadPointer(const std::vector<uint8_t>& bytes, size_t at, unsigned size) {
  uint64_t value = 0;
  for (unsigned i = size; i-- > 0;) value = (value << 8) | bytes[at + i];
  return value;
}

}  // namespace

std::vector<StackFrame> ScanStack(const Minidump& dump) {
  const ModuleFinder finder(dump.modules);
  const auto frameAt = [&](uint64_t address, std::optional<uint64_t> foundAt) {
    StackFrame frame;
    frame.address = address;
    frame.module = finder.Find(address);
    frame.offset = frame.module ? address - dump.modules[*frame.module].base : address;
    frame.foundAt = foundAt;
    return frame;
  };

  const CrashingThread& thread = dump.crashingThread;
  std::vector<StackFrame> frames{frameAt(thread.instructionPointer, std::nullopt)};
  const unsigned pointerSize = PointerSize(dump.system.cpu);
  // Slots are pointer-aligned addresses, as a compiler leaves return addresses.
  size_t at = static_cast<size_t>((pointerSize - thread.stackStart % pointerSize) % pointerSize);
  for (; at + pointerSize <= thread.stack.size() && frames.size() < kMaxScanFrames; at += pointerSize) {
    const uint64_t value = ReadPointer(thread.stack, at, pointerSize);
    if (finder.Find(value)) frames.push_back(frameAt(value, thread.stackStart + at));
  }
  return frames;
}

std::string FrameText(const Minidump& dump, const StackFrame& frame) {
  const std::string number = "0x" + HexText(frame.offset, HexCase::Lower);
  if (!frame.module) return number;
  return ModuleFileName(dump.modules.at(*frame.module).name) + "+" + number;
}

}  // namespace qora::collector
