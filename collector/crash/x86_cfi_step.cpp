#include "crash/x86_cfi_step.h"

#include "crash/dwarf_expression.h"

namespace qora::collector {
namespace {

constexpr uint64_t kMask32 = 0xFFFFFFFF;
constexpr unsigned kX86Registers = 8;
constexpr uint64_t kEipColumn = 8;
// ebx, ebp, esi and edi: what a function must give back to its caller as it found them.
constexpr uint32_t kCalleeSaved = (1u << 3) | (1u << 5) | (1u << 6) | (1u << 7);

class Step {
 public:
  Step(const X86Frame& callee, const StackRead& read) : callee_(callee), read_(read) {
    inputs_.registerValue = [this](uint64_t reg) { return Value(reg); };
    inputs_.readMemory = [this](uint64_t address, unsigned size) { return read_(address, size); };
    inputs_.addressSize = 4;
  }

  std::optional<uint64_t> Value(uint64_t reg) const {
    if (reg < kX86Registers) {
      if ((callee_.known & (1u << reg)) == 0) return std::nullopt;
      return callee_.registers[reg] & kMask32;
    }
    if (reg == kEipColumn) return callee_.pc & kMask32;
    return std::nullopt;
  }

  std::optional<uint64_t> Cfa(const CfaRule& rule) const {
    if (rule.isExpression) return EvaluateExpression(rule.expression, inputs_, std::nullopt);
    const auto base = Value(rule.reg);
    if (!base) return std::nullopt;
    return (*base + static_cast<uint64_t>(rule.offset)) & kMask32;
  }

  // The caller's value of a register by its rule; none when it cannot be known.
  std::optional<uint64_t> CallerValue(const RegisterRule& rule, uint64_t reg, uint64_t cfa) const {
    switch (rule.kind) {
      case RuleKind::kUnspecified:
        if (reg == kStackPointerRegister) return cfa;
        if (reg < kX86Registers && (kCalleeSaved & (1u << reg)) != 0) return Value(reg);
        return std::nullopt;
      case RuleKind::kUndefined: return std::nullopt;
      case RuleKind::kSameValue: return Value(reg);
      case RuleKind::kOffset: return read_((cfa + static_cast<uint64_t>(rule.offset)) & kMask32, 4);
      case RuleKind::kValOffset: return (cfa + static_cast<uint64_t>(rule.offset)) & kMask32;
      case RuleKind::kRegister: return Value(rule.reg);
      case RuleKind::kExpression: {
        const auto address = EvaluateExpression(rule.expression, inputs_, cfa);
        if (!address) return std::nullopt;
        return read_(*address, 4);
      }
      case RuleKind::kValExpression: return EvaluateExpression(rule.expression, inputs_, cfa);
    }
    return std::nullopt;
  }

 private:
  const X86Frame& callee_;
  const StackRead& read_;
  ExpressionInputs inputs_;
};

}  // namespace

std::optional<X86Frame> X86CallerByCfi(const CfiRow& row, uint64_t returnAddressColumn, const X86Frame& callee,
                                       const StackRead& read) {
  if (returnAddressColumn >= kCfiColumns) return std::nullopt;
  const Step step(callee, read);
  const auto cfa = step.Cfa(row.cfa);
  if (!cfa) return std::nullopt;

  X86Frame caller;
  const RegisterRule& returnRule = row.rules[returnAddressColumn];
  if (returnRule.kind == RuleKind::kUndefined) {
    caller.pc = 0;  // the outermost frame
  } else {
    // A return address that the row does not give would leave the pc where it is, and the walk with it.
    if (returnRule.kind == RuleKind::kUnspecified) return std::nullopt;
    const auto pc = step.CallerValue(returnRule, returnAddressColumn, *cfa);
    if (!pc) return std::nullopt;
    caller.pc = *pc;
  }
  for (unsigned reg = 0; reg < kX86Registers; ++reg) {
    const auto value = step.CallerValue(row.rules[reg], reg, *cfa);
    if (!value) continue;
    caller.registers[reg] = *value & kMask32;
    caller.known |= 1u << reg;
  }
  // The stack pointer is what finds the caller's own caller: without it there is no frame.
  if ((caller.known & (1u << kStackPointerRegister)) == 0) return std::nullopt;
  return caller;
}

}  // namespace qora::collector
