#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qora::collector {

// What the collector takes from a Windows minidump of a crashed client: enough to name the crash and
// show where it happened. Every field was checked against the dump's bytes by ReadMinidump.

enum class CpuArchitecture { X86, X64 };

// Where a stream or record lies in the dump file.
struct MinidumpLocation {
  uint32_t size = 0;
  uint32_t rva = 0;  // offset from the start of the file
};

struct MinidumpStreamEntry {
  uint32_t type = 0;
  MinidumpLocation location;
};

struct MinidumpHeader {
  uint32_t version = 0;  // low half the format's version, high half the writer's own
  uint32_t timeStamp = 0;
  uint64_t flags = 0;  // the kind of dump the writer was asked for
  std::vector<MinidumpStreamEntry> streams;
};

struct MinidumpSystem {
  // The crashed process's architecture, which sets the size of its pointers: x86 for a 32-bit client
  // on 64-bit Windows, whose dump records the machine's architecture (9) and an x86 context.
  CpuArchitecture cpu = CpuArchitecture::X64;
  uint16_t processorArchitecture = 0;  // as recorded: 0 x86, 9 x64
  uint32_t majorVersion = 0;
  uint32_t minorVersion = 0;
  uint32_t buildNumber = 0;
  uint32_t platformId = 0;  // 2 for the NT family
};

struct MinidumpModule {
  uint64_t base = 0;
  uint32_t size = 0;  // never zero; base + size never wraps and no two modules overlap
  uint32_t timeStamp = 0;
  uint32_t checksum = 0;
  std::string name;  // as recorded, usually the full path, in UTF-8
  std::optional<std::array<uint16_t, 4>> fileVersion;  // from the version resource, when it has one
  // How a symbol server files the binary: time stamp as 8 upper-case hex digits, then the image size
  // in lower-case hex.
  std::string codeId;
  // How a symbol server files the debug information: the CodeView GUID as 32 upper-case hex digits
  // and the age in hex (RSDS), or the signature and age (NB10). Empty when the module has neither.
  std::string debugId;
  std::string debugFile;  // the PDB name from CodeView, in UTF-8; empty without one

  uint64_t end() const { return base + size; }
  bool Contains(uint64_t address) const { return address >= base && address - base < size; }
};

struct MinidumpException {
  uint32_t threadId = 0;
  uint32_t code = 0;  // 0xC0000005 for an access violation
  uint32_t flags = 0;
  uint64_t address = 0;
  std::vector<uint64_t> parameters;  // at most 15; for an access violation: read/write/execute, address
};

// The thread the exception happened on: its registers at the exception, and the bytes of its stack
// from the stack pointer upwards, as far as the dump holds them and at most kMaxStackBytes (from the
// start of the stack's bytes when they do not hold the stack pointer).
// The general registers in the order the processor numbers them, which is also the order unwind
// tables name them in: rax, rcx, rdx, rbx, rsp, rbp, rsi, rdi, then r8 to r15 (for x86, the first eight
// hold eax to edi and the rest stay zero).
inline constexpr size_t kGeneralRegisters = 16;
using GeneralRegisters = std::array<uint64_t, kGeneralRegisters>;
inline constexpr size_t kStackPointerRegister = 4;
inline constexpr size_t kFramePointerRegister = 5;  // rbp, or ebp

struct CrashingThread {
  uint32_t id = 0;
  uint64_t instructionPointer = 0;
  uint64_t stackPointer = 0;
  GeneralRegisters registers{};  // at the exception; registers[kStackPointerRegister] == stackPointer
  uint64_t stackStart = 0;  // the address of stack[0]
  std::vector<uint8_t> stack;
};

struct Minidump {
  MinidumpHeader header;
  MinidumpSystem system;
  MinidumpException exception;
  std::vector<MinidumpModule> modules;  // in the dump's order: the program first, as a rule
  uint32_t threadCount = 0;
  CrashingThread crashingThread;

  // The module whose image holds the address, or none.
  const MinidumpModule* ModuleAt(uint64_t address) const;
};

// Bytes in a pointer of the dump's architecture.
inline unsigned PointerSize(CpuArchitecture cpu) { return cpu == CpuArchitecture::X86 ? 4u : 8u; }

}  // namespace qora::collector
