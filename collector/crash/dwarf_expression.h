#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>

#include "crash/byte_window.h"

namespace qora::collector {

// The DWARF expressions that call frame information uses (DW_CFA_expression, val_expression and
// def_cfa_expression): a stack machine over address-sized values. Compilers write short ones, such as
// gcc's "ebp - 16, then read there" for a function that realigns its stack.
//
// Known here: literals and constants, register plus offset (DW_OP_breg*, bregx), reads of memory
// (deref, deref_size), the stack operations, arithmetic and logic, comparisons and the two branches.
// An operation not known here (one that names a location rather than a value, such as DW_OP_reg*, or
// needs a frame base, a call or a piece) ends the evaluation without a value.

struct ExpressionInputs {
  // A register's value in the frame, by its DWARF number; none when it is not known.
  std::function<std::optional<uint64_t>(uint64_t reg)> registerValue;
  // `size` bytes (1 to 8) at an address, little-endian; none outside the memory the dump holds.
  std::function<std::optional<uint64_t>(uint64_t address, unsigned size)> readMemory;
  unsigned addressSize = 4;  // every value is kept to this many bytes
};

// Bounds: the stack's depth, and the operations run (branches may go back, so this bounds a loop).
inline constexpr size_t kMaxExpressionStack = 64;
inline constexpr size_t kMaxExpressionSteps = 1024;

// The value on top of the stack when the expression ends, with `initial` pushed first when given.
// None when an operation is not known or does not read, the stack runs short or too deep, a division
// is by zero, a branch leaves the expression, or a bound is passed.
std::optional<uint64_t> EvaluateExpression(ByteWindow expression, const ExpressionInputs& inputs,
                                           std::optional<uint64_t> initial);

}  // namespace qora::collector
