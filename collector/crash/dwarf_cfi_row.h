#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "crash/byte_window.h"
#include "crash/dwarf_cfi_table.h"

namespace qora::collector {

// The row of a function's call frame table in effect at one address: how to find the caller's
// canonical frame address (the CFA: the stack pointer just before the call) and each register's value
// in the caller. Found by running the CIE's initial instructions and then the FDE's up to the address.

// How a register's value in the caller is found, as the DW_CFA instructions set it.
enum class RuleKind : uint8_t {
  kUnspecified,    // no instruction named it: what the architecture's calling convention says
  kUndefined,      // the caller's value cannot be known (for the return address: the outermost frame)
  kSameValue,      // the callee did not change it
  kOffset,         // saved at CFA + offset
  kValOffset,      // is CFA + offset
  kRegister,       // is in another register of the callee
  kExpression,     // saved at the address the expression computes, the CFA pushed first
  kValExpression,  // is the value the expression computes, the CFA pushed first
};

struct RegisterRule {
  RuleKind kind = RuleKind::kUnspecified;
  int64_t offset = 0;
  uint64_t reg = 0;
  ByteWindow expression;
  bool operator==(const RegisterRule& other) const;
};

struct CfaRule {
  bool isExpression = false;
  uint64_t reg = 0;  // the CFA is this register's value plus offset, unless it is an expression's value
  int64_t offset = 0;
  ByteWindow expression;
  bool operator==(const CfaRule& other) const;
};

// The columns kept: DWARF numbers x86's eax, ecx, edx, ebx, esp, ebp, esi, edi as 0 to 7 and the
// return address (eip) as 8; the rest up to 15 are read so that a CIE may put its return address
// there. Rules for columns past them (the x87 and vector registers) are read and dropped.
inline constexpr size_t kCfiColumns = 16;

struct CfiRow {
  uint64_t start = 0;  // the address the row starts at
  CfaRule cfa;
  std::array<RegisterRule, kCfiColumns> rules{};
};

// Bounds on what one FDE can make the run do; a run that passes one does not give a row.
inline constexpr size_t kMaxCfiInstructions = size_t{1} << 16;
inline constexpr size_t kMaxRememberedStates = 32;

// The row for the address, which must lie in the FDE's range. None when an instruction is not known
// here, does not read, names a state that was not remembered, or runs past a bound; and when the CFA
// rule was never set.
std::optional<CfiRow> RowAt(const CfiSection& section, const FrameDescription& fde, uint64_t address);

}  // namespace qora::collector
