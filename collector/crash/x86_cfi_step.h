#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "crash/dwarf_cfi_row.h"
#include "crash/minidump.h"

namespace qora::collector {

// One step of an x86 (32-bit) walk by call frame information: from a frame's registers and the row in
// effect at its address, its caller's.

// The registers of a frame as far as the walk knows them: the crash's context knows all eight, a
// caller only those the row restores (or the calling convention keeps).
struct X86Frame {
  uint64_t pc = 0;
  GeneralRegisters registers{};  // eax, ecx, edx, ebx, esp, ebp, esi, edi as 0 to 7
  uint32_t known = 0;            // bit i set: registers[i] is known
};

inline constexpr uint32_t kAllX86Registers = 0xFF;

// `size` bytes at an address of the stack, little-endian; none outside what the dump holds.
using StackRead = std::function<std::optional<uint64_t>(uint64_t address, unsigned size)>;

// The caller's frame: its stack pointer is the CFA (unless the row says otherwise), its pc the return
// address the row's return address column gives, ebx, esi, edi and ebp what the row restores or, where
// it says nothing, the callee's own (the calling convention has the callee keep them); eax, ecx and edx
// are unknown unless the row gives them. A caller whose return address is undefined is the outermost
// frame: its pc is zero. None when the CFA or the return address cannot be found: a register they need
// is unknown, a read is outside the stack, an expression does not evaluate.
std::optional<X86Frame> X86CallerByCfi(const CfiRow& row, uint64_t returnAddressColumn, const X86Frame& callee,
                                       const StackRead& read);

}  // namespace qora::collector
