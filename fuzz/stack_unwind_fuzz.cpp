// Arbitrary bytes as a minidump and the stored binary of its modules: a 32-bit big-endian length, that
// many bytes of dump, and the rest as the binary: the modules' image, or with the length's top bit set
// their DWARF debug file. The dump's first module takes the binary's time stamp and image size, so that
// inputs reach the walk through unwind tables and call frame information rather than stopping at the
// check that the binary is the module's. Beyond the sanitizers' checks: the walk keeps its promises (at
// most 64 frames, the crash first, stack pointers that only move up, scan frames only after the unwound
// ones and only at module addresses, offsets that match the modules).
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/symbols/byte_source.h"
#include "crash/minidump_reader.h"
#include "crash/pe_cfi_sections.h"
#include "crash/pe_unwind_info.h"
#include "crash/stack_unwind.h"
#include "fuzz_input.h"

namespace {

using namespace qora::collector;

void CheckFrames(const Minidump& dump, const std::vector<UnwoundFrame>& frames) {
  QORA_REQUIRE(!frames.empty() && frames.size() <= kMaxUnwoundFrames);
  QORA_REQUIRE(frames[0].trust == FrameTrust::Context && frames[0].address == dump.crashingThread.instructionPointer);
  bool scanning = false;
  for (size_t i = 0; i < frames.size(); ++i) {
    const UnwoundFrame& frame = frames[i];
    if (frame.module) {
      const MinidumpModule& module = dump.modules.at(*frame.module);
      QORA_REQUIRE(module.Contains(frame.address) && frame.offset == frame.address - module.base);
    } else {
      QORA_REQUIRE(frame.offset == frame.address);
    }
    if (i == 0) continue;
    QORA_REQUIRE(frame.trust != FrameTrust::Context);
    QORA_REQUIRE(frame.stackPointer > frames[i - 1].stackPointer);
    if (frame.trust == FrameTrust::Scan) {
      scanning = true;
      QORA_REQUIRE(frame.module.has_value());
    } else {
      QORA_REQUIRE(!scanning && frame.address != 0);  // a caller at zero ends the walk
      QORA_REQUIRE(frame.trust == FrameTrust::Cfi ||
                   (dump.system.cpu == CpuArchitecture::X86 && frame.trust == FrameTrust::FramePointer));
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qora::fuzz::FuzzInput input(data, size);
  const uint32_t lengthAndKind = input.Number();
  const bool debugFile = (lengthAndKind & 0x80000000u) != 0;
  const uint32_t dumpLength = lengthAndKind & 0x7FFFFFFFu;
  std::vector<uint8_t> rest = input.Rest();
  const size_t split = std::min<size_t>(dumpLength, rest.size());
  const std::string dumpBytes(rest.begin(), rest.begin() + static_cast<std::ptrdiff_t>(split));
  const std::string binary(rest.begin() + static_cast<std::ptrdiff_t>(split), rest.end());

  MinidumpReading reading = ReadMinidump(dumpBytes);
  const auto tables = PeUnwindTables::Read(binary);
  const auto cfi = ReadPeCfi(qora::symbols::MemoryBytes(binary.data(), binary.size()), kMaxCfiSectionBytes);
  if (cfi) {
    // The sections' bytes are the file's, within the budget, each section at most once.
    uint64_t bytes = 0;
    for (const PeCfiSection& section : cfi->sections) {
      QORA_REQUIRE(section.bytes.size() <= binary.size());
      bytes += section.bytes.size();
    }
    QORA_REQUIRE(bytes <= kMaxCfiSectionBytes && cfi->sections.size() <= 2);
  }
  if (tables) {
    // Lookups anywhere in the image keep to its bytes.
    for (uint32_t rva = 0; rva < 0x10000; rva += 0x1000) {
      if (const auto function = tables->FunctionAt(rva)) {
        QORA_REQUIRE(function->begin <= rva && rva < function->end);
        (void)tables->UnwindInfoAt(function->unwindInfo);
      }
    }
  }
  if (!reading.dump) return 0;
  Minidump& dump = *reading.dump;
  if (!dump.modules.empty() && (tables || cfi)) {
    dump.modules[0].timeStamp = tables ? tables->timeStamp() : cfi->timeStamp;
    const uint32_t sizeOfImage = tables ? tables->sizeOfImage() : cfi->sizeOfImage;
    if (sizeOfImage != 0 && dump.modules[0].base <= UINT64_MAX - sizeOfImage) dump.modules[0].size = sizeOfImage;
  }
  ModuleBinaries binaries;
  if (debugFile) {
    binaries.debugFile = [&cfi](size_t) { return cfi ? &*cfi : nullptr; };
  } else {
    binaries.image = [&binary](size_t) { return std::string_view(binary); };
  }
  CheckFrames(dump, UnwindStack(dump, binaries));
  return 0;
}
