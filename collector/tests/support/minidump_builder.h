#pragma once

// Writes synthetic minidumps for tests: a plain description of the crash in, the dump's bytes out,
// together with where each part went so that a test can spoil exactly one of them. The layout here is
// written from the format's documentation on its own, apart from the reader's.
#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "crash/minidump.h"

namespace qora::test {

using collector::CpuArchitecture;

// Stream types.
inline constexpr uint32_t kThreadListStream = 3;
inline constexpr uint32_t kModuleListStream = 4;
inline constexpr uint32_t kMemoryListStream = 5;
inline constexpr uint32_t kExceptionStream = 6;
inline constexpr uint32_t kSystemInfoStream = 7;

// Offsets of fields that tests spoil, from the start of their record.
inline constexpr size_t kHeaderStreamCount = 8;
inline constexpr size_t kHeaderDirectoryRva = 12;
inline constexpr size_t kDirectoryEntryType = 0;
inline constexpr size_t kDirectoryEntrySize = 4;
inline constexpr size_t kDirectoryEntryRva = 8;
inline constexpr size_t kModuleBase = 0;
inline constexpr size_t kModuleSize = 8;
inline constexpr size_t kModuleNameRva = 20;
inline constexpr size_t kModuleCodeViewSize = 76;
inline constexpr size_t kModuleCodeViewRva = 80;
inline constexpr size_t kThreadId = 0;
inline constexpr size_t kThreadStackStart = 24;
inline constexpr size_t kThreadStackSize = 32;
inline constexpr size_t kThreadStackRva = 36;
inline constexpr size_t kThreadContextSize = 40;
inline constexpr size_t kThreadContextRva = 44;
inline constexpr size_t kMemoryRangeStart = 0;
inline constexpr size_t kMemoryRangeSize = 8;
inline constexpr size_t kMemoryRangeRva = 12;
inline constexpr size_t kExceptionThreadId = 0;
inline constexpr size_t kExceptionParameterCount = 32;
inline constexpr size_t kExceptionContextSize = 160;
inline constexpr size_t kExceptionContextRva = 164;
inline constexpr size_t kSystemProcessorArchitecture = 0;
inline constexpr size_t kContextFlagsX86 = 0;
inline constexpr size_t kContextFlagsX64 = 48;

struct DumpModule {
  uint64_t base = 0;
  uint32_t size = 0;
  std::u16string name;
  std::optional<std::array<uint16_t, 4>> version;
  uint32_t timeStamp = 0;
  std::vector<uint8_t> codeView;  // the record's bytes; none when empty
};

struct DumpThread {
  uint32_t id = 0;
  uint64_t stackStart = 0;
  std::vector<uint8_t> stack;  // the stack descriptor's bytes; none when empty
  uint64_t instructionPointer = 0;
  uint64_t stackPointer = 0;
};

struct DumpMemory {
  uint64_t start = 0;
  std::vector<uint8_t> bytes;
};

struct DumpException {
  uint32_t threadId = 0;
  uint32_t code = 0;
  uint64_t address = 0;
  std::vector<uint64_t> parameters;
  // The context at the exception. The stack pointer wins over its slot in `registers`.
  uint64_t instructionPointer = 0;
  uint64_t stackPointer = 0;
  collector::GeneralRegisters registers{};
};

struct DumpPlan {
  CpuArchitecture cpu = CpuArchitecture::X64;
  uint32_t osMajor = 10, osMinor = 0, osBuild = 19045;
  std::vector<DumpModule> modules;
  std::vector<DumpThread> threads;
  std::vector<DumpMemory> memory;  // written as a memory list when not empty
  DumpException exception;
};

// A dump's bytes and where its parts are.
struct BuiltDump {
  std::vector<uint8_t> bytes;
  size_t directory = 0;
  std::map<uint32_t, size_t> directoryEntry;  // by stream type
  std::map<uint32_t, size_t> stream;          // by stream type
  std::vector<size_t> module;
  std::vector<size_t> moduleName;
  std::vector<size_t> thread;
  std::vector<size_t> memoryRange;
  size_t exceptionContext = 0;

  uint32_t Get32(size_t at) const;
  void Put16(size_t at, uint16_t value);
  void Put32(size_t at, uint32_t value);
  void Put64(size_t at, uint64_t value);
  std::string_view view() const { return {reinterpret_cast<const char*>(bytes.data()), bytes.size()}; }
};

BuiltDump BuildMinidump(const DumpPlan& plan);

// Pointer-sized little-endian values, as they lie on a stack.
std::vector<uint8_t> StackOfPointers(CpuArchitecture cpu, const std::vector<uint64_t>& values);

// An RSDS CodeView record: GUID bytes as stored, age, PDB name and its terminator.
std::vector<uint8_t> RsdsRecord(const std::array<uint8_t, 16>& guid, uint32_t age, std::string_view pdbName);

// A crash in the program: QORAClient.exe with a version, two system DLLs, the crashing thread (id 0x1f0)
// with a stack holding two return addresses, and a second thread. Tests spoil it or extend it.
DumpPlan TypicalCrash(CpuArchitecture cpu);

}  // namespace qora::test
