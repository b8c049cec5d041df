#include "crash/stack_scan.h"

#include "crash/crash_signature.h"
#include "crash/hex_text.h"
#include "crash/module_finder.h"

namespace qora::collector {
namespace {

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
