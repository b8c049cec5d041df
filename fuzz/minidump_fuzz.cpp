// Arbitrary bytes as a minidump. Beyond the sanitizers' checks: whatever the reader accepts keeps the
// rules it promises (within the limits, module ranges that neither wrap nor overlap, valid UTF-8 names,
// a stack that is bytes of the input), the signature is a function of the parsed fields alone and its
// text reads back into them, and every frame of the scan is a module address read from the stack.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "crash/crash_signature.h"
#include "crash/minidump_reader.h"
#include "crash/stack_scan.h"
#include "crash/utf16_text.h"
#include "events/utf8_text.h"
#include "fuzz_input.h"

namespace {

using namespace qora::collector;

bool IsLowerHex(const std::string& text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
  });
}

// Whether `part` is a run of the input's bytes (the reader copies, so compare by content).
bool IsPartOfInput(const std::vector<uint8_t>& part, const uint8_t* data, size_t size) {
  if (part.empty()) return true;
  return std::search(data, data + size, part.begin(), part.end()) != data + size;
}

uint64_t PointerAt(const std::vector<uint8_t>& bytes, size_t at, unsigned size) {
  uint64_t value = 0;
  for (unsigned i = 0; i < size; ++i) value |= static_cast<uint64_t>(bytes[at + i]) << (8 * i);
  return value;
}

void CheckDump(const Minidump& dump, const uint8_t* data, size_t size) {
  QORA_REQUIRE(dump.header.streams.size() <= kMaxMinidumpStreams);
  for (const MinidumpStreamEntry& stream : dump.header.streams) {
    QORA_REQUIRE(uint64_t{stream.location.rva} + stream.location.size <= size);
  }
  QORA_REQUIRE(dump.modules.size() <= kMaxMinidumpModules);
  QORA_REQUIRE(dump.threadCount <= kMaxMinidumpThreads && dump.threadCount >= 1);
  QORA_REQUIRE(dump.exception.parameters.size() <= kMaxExceptionParameters);
  QORA_REQUIRE(dump.crashingThread.id == dump.exception.threadId);

  std::vector<MinidumpModule> byBase = dump.modules;
  std::sort(byBase.begin(), byBase.end(), [](const auto& a, const auto& b) { return a.base < b.base; });
  for (size_t i = 0; i < byBase.size(); ++i) {
    const MinidumpModule& module = byBase[i];
    QORA_REQUIRE(module.size != 0 && module.base <= UINT64_MAX - module.size);
    // A 32-bit process on a 64-bit machine is read as x86, with modules placed by the machine.
    QORA_REQUIRE(dump.system.processorArchitecture == 9 || module.end() <= (uint64_t{1} << 32));
    QORA_REQUIRE(i == 0 || byBase[i - 1].end() <= module.base);
    QORA_REQUIRE(!module.name.empty() && IsValidUtf8(module.name) && module.name.find('\0') == std::string::npos);
    QORA_REQUIRE(module.name.size() <= 3 * size_t{kMaxModuleNameUnits});
    QORA_REQUIRE(IsValidUtf8(module.debugFile) && module.debugFile.size() <= 3 * size_t{kMaxDebugFileBytes});
  }

  const CrashingThread& thread = dump.crashingThread;
  QORA_REQUIRE(thread.stack.size() <= kMaxStackBytes && thread.stack.size() <= size);
  QORA_REQUIRE(thread.stackStart <= UINT64_MAX - thread.stack.size());
  QORA_REQUIRE(IsPartOfInput(thread.stack, data, size));
}

// The signature from a plain search of the modules, and its text read back into its fields.
void CheckSignature(const Minidump& dump) {
  const CrashSignature signature = SignCrash(dump);
  const MinidumpModule* faulting = nullptr;
  for (const MinidumpModule& module : dump.modules) {
    if (dump.exception.address >= module.base && dump.exception.address - module.base < module.size) faulting = &module;
  }
  QORA_REQUIRE(signature.inModule == (faulting != nullptr));
  QORA_REQUIRE(signature.offset == (faulting ? dump.exception.address - faulting->base : dump.exception.address));
  QORA_REQUIRE(signature.code == dump.exception.code);

  // Only the faulting module's fields and the exception count: the same dump stripped of the rest
  // signs the same.
  Minidump bare;
  bare.exception.address = dump.exception.address;
  bare.exception.code = dump.exception.code;
  if (faulting) bare.modules.push_back(*faulting);
  const CrashSignature again = SignCrash(bare);
  QORA_REQUIRE(again.text == signature.text && again.id == signature.id);

  const std::string& text = signature.text;
  QORA_REQUIRE(IsValidUtf8(text));
  std::vector<std::string> fields;
  for (size_t at = 0; at <= text.size();) {
    const size_t blank = std::min(text.find(' ', at), text.size());
    fields.push_back(text.substr(at, blank - at));
    at = blank + 1;
  }
  QORA_REQUIRE(fields.size() == 4);
  QORA_REQUIRE(fields[0] == signature.module && !fields[0].empty());
  QORA_REQUIRE(fields[0].size() <= kMaxSignatureModuleBytes);
  QORA_REQUIRE(std::none_of(fields[0].begin(), fields[0].end(),
                            [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; }));
  QORA_REQUIRE(faulting || fields[0] == "unknown");
  QORA_REQUIRE(fields[1] == signature.version);
  if (faulting && faulting->fileVersion) {
    const auto& v = *faulting->fileVersion;
    QORA_REQUIRE(fields[1] == std::to_string(v[0]) + "." + std::to_string(v[1]) + "." + std::to_string(v[2]) + "." +
                                  std::to_string(v[3]));
  } else {
    QORA_REQUIRE(fields[1] == "-");
  }
  const std::string prefix = faulting ? "+0x" : "0x";
  QORA_REQUIRE(fields[2].compare(0, prefix.size(), prefix) == 0);
  const std::string offset = fields[2].substr(prefix.size());
  QORA_REQUIRE(IsLowerHex(offset) && offset.size() <= 16 && std::stoull(offset, nullptr, 16) == signature.offset);
  QORA_REQUIRE(fields[3].size() == 10 && fields[3].compare(0, 2, "0x") == 0);
  QORA_REQUIRE(std::stoul(fields[3].substr(2), nullptr, 16) == signature.code);
  QORA_REQUIRE(signature.id.size() == 16 && IsLowerHex(signature.id));
}

void CheckScan(const Minidump& dump) {
  const std::vector<StackFrame> frames = ScanStack(dump);
  const CrashingThread& thread = dump.crashingThread;
  const unsigned pointerSize = PointerSize(dump.system.cpu);
  QORA_REQUIRE(!frames.empty() && frames.size() <= kMaxScanFrames);
  QORA_REQUIRE(frames[0].address == thread.instructionPointer && !frames[0].foundAt);
  uint64_t previous = 0;
  for (size_t i = 0; i < frames.size(); ++i) {
    const StackFrame& frame = frames[i];
    QORA_REQUIRE(IsValidUtf8(FrameText(dump, frame)));
    if (frame.module) {
      const MinidumpModule& module = dump.modules.at(*frame.module);
      QORA_REQUIRE(module.Contains(frame.address) && frame.offset == frame.address - module.base);
    } else {
      QORA_REQUIRE(i == 0 && frame.offset == frame.address);
    }
    if (i == 0) continue;
    QORA_REQUIRE(frame.module && frame.foundAt);
    const uint64_t at = *frame.foundAt;
    QORA_REQUIRE(at % pointerSize == 0 && at >= thread.stackStart && (i == 1 || at > previous));
    const uint64_t index = at - thread.stackStart;
    QORA_REQUIRE(index + pointerSize <= thread.stack.size());
    QORA_REQUIRE(PointerAt(thread.stack, static_cast<size_t>(index), pointerSize) == frame.address);
    previous = at;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const MinidumpReading reading = ReadMinidump(data, size);
  if (!reading.dump) {
    QORA_REQUIRE(!MinidumpErrorText(reading.error).empty());
    return 0;
  }
  CheckDump(*reading.dump, data, size);
  CheckSignature(*reading.dump);
  CheckScan(*reading.dump);
  return 0;
}
