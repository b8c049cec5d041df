#include "crash/dwarf_expression.h"

#include <vector>

#include "crash/dwarf_cursor.h"

namespace qora::collector {
namespace {

enum : uint8_t {
  kAddr = 0x03,
  kDeref = 0x06,
  kConst1u = 0x08,
  kConst1s = 0x09,
  kConst2u = 0x0A,
  kConst2s = 0x0B,
  kConst4u = 0x0C,
  kConst4s = 0x0D,
  kConst8u = 0x0E,
  kConst8s = 0x0F,
  kConstu = 0x10,
  kConsts = 0x11,
  kDup = 0x12,
  kDrop = 0x13,
  kOver = 0x14,
  kPick = 0x15,
  kSwap = 0x16,
  kRot = 0x17,
  kAbs = 0x19,
  kAnd = 0x1A,
  kDiv = 0x1B,
  kMinus = 0x1C,
  kMod = 0x1D,
  kMul = 0x1E,
  kNeg = 0x1F,
  kNot = 0x20,
  kOr = 0x21,
  kPlus = 0x22,
  kPlusUconst = 0x23,
  kShl = 0x24,
  kShr = 0x25,
  kShra = 0x26,
  kXor = 0x27,
  kBra = 0x28,
  kEq = 0x29,
  kGe = 0x2A,
  kGt = 0x2B,
  kLe = 0x2C,
  kLt = 0x2D,
  kNe = 0x2E,
  kSkip = 0x2F,
  kLit0 = 0x30,
  kLit31 = 0x4F,
  kBreg0 = 0x70,
  kBreg31 = 0x8F,
  kBregx = 0x92,
  kDerefSize = 0x94,
  kNopOp = 0x96,
};

class Machine {
 public:
  Machine(ByteWindow expression, const ExpressionInputs& inputs)
      : cursor_(expression), size_(expression.size()), inputs_(inputs),
        bits_(inputs.addressSize >= 8 ? 64 : 8 * inputs.addressSize),
        mask_(bits_ == 64 ? ~uint64_t{0} : (uint64_t{1} << bits_) - 1) {}

  std::optional<uint64_t> Evaluate(std::optional<uint64_t> initial) {
    if (initial && !Push(*initial)) return std::nullopt;
    for (size_t steps = 0; !cursor_.AtEnd(); ++steps) {
      if (steps == kMaxExpressionSteps || !Step()) return std::nullopt;
    }
    if (!cursor_.ok() || stack_.empty()) return std::nullopt;
    return stack_.back();
  }

 private:
  int64_t Signed(uint64_t value) const {
    if (bits_ < 64 && ((value >> (bits_ - 1)) & 1) != 0) value |= ~mask_;
    return static_cast<int64_t>(value);
  }

  bool Push(uint64_t value) {
    if (stack_.size() == kMaxExpressionStack) return false;
    stack_.push_back(value & mask_);
    return true;
  }

  std::optional<uint64_t> Pop() {
    if (stack_.empty()) return std::nullopt;
    const uint64_t value = stack_.back();
    stack_.pop_back();
    return value;
  }

  bool Read(uint64_t address, unsigned size) {
    if (!inputs_.readMemory || size == 0 || size > inputs_.addressSize) return false;
    const auto value = inputs_.readMemory(address, size);
    return value && Push(*value);
  }

  bool RegisterPlus(uint64_t reg, int64_t offset) {
    if (!inputs_.registerValue) return false;
    const auto value = inputs_.registerValue(reg);
    return value && Push(*value + static_cast<uint64_t>(offset));
  }

  // Moves by a branch's offset from the end of the branch; to the expression's end at the furthest.
  bool Branch(int16_t offset) {
    const int64_t target = static_cast<int64_t>(cursor_.at()) + offset;
    if (target < 0 || static_cast<uint64_t>(target) > size_) return false;
    cursor_.Seek(static_cast<uint64_t>(target));
    return true;
  }

  bool Binary(uint8_t opcode) {
    const auto top = Pop(), second = Pop();
    if (!top || !second) return false;
    const uint64_t a = *second, b = *top;
    switch (opcode) {
      case kAnd: return Push(a & b);
      case kOr: return Push(a | b);
      case kXor: return Push(a ^ b);
      case kPlus: return Push(a + b);
      case kMinus: return Push(a - b);
      case kMul: return Push(a * b);
      case kDiv: {
        const int64_t divisor = Signed(b), dividend = Signed(a);
        if (divisor == 0 || (divisor == -1 && dividend == INT64_MIN)) return false;
        return Push(static_cast<uint64_t>(dividend / divisor));
      }
      case kMod:
        if (b == 0) return false;
        return Push(a % b);
      case kShl: return Push(b >= bits_ ? 0 : a << b);
      case kShr: return Push(b >= bits_ ? 0 : a >> b);
      case kShra: {
        const int64_t value = Signed(a);
        return Push(static_cast<uint64_t>(b >= bits_ ? (value < 0 ? -1 : 0) : value >> b));
      }
      case kEq: return Push(a == b);
      case kNe: return Push(a != b);
      case kGe: return Push(Signed(a) >= Signed(b));
      case kGt: return Push(Signed(a) > Signed(b));
      case kLe: return Push(Signed(a) <= Signed(b));
      case kLt: return Push(Signed(a) < Signed(b));
      default: return false;
    }
  }

  bool Step() {
    const uint8_t opcode = cursor_.U8();
    if (!cursor_.ok()) return false;
    if (opcode >= kLit0 && opcode <= kLit31) return Push(opcode - kLit0);
    if (opcode >= kBreg0 && opcode <= kBreg31) {
      const int64_t offset = cursor_.Sleb();
      return cursor_.ok() && RegisterPlus(opcode - kBreg0, offset);
    }
    switch (opcode) {
      case kAddr: {
        const uint64_t value = cursor_.Sized(inputs_.addressSize);
        return cursor_.ok() && Push(value);
      }
      case kConst1u: return Constant(cursor_.U8());
      case kConst1s: return Constant(static_cast<uint64_t>(static_cast<int8_t>(cursor_.U8())));
      case kConst2u: return Constant(cursor_.U16());
      case kConst2s: return Constant(static_cast<uint64_t>(static_cast<int16_t>(cursor_.U16())));
      case kConst4u: return Constant(cursor_.U32());
      case kConst4s: return Constant(static_cast<uint64_t>(static_cast<int32_t>(cursor_.U32())));
      case kConst8u:
      case kConst8s: return Constant(cursor_.U64());
      case kConstu: return Constant(cursor_.Uleb());
      case kConsts: return Constant(static_cast<uint64_t>(cursor_.Sleb()));
      case kDeref: {
        const auto address = Pop();
        return address && Read(*address, inputs_.addressSize);
      }
      case kDerefSize: {
        const uint8_t size = cursor_.U8();
        const auto address = Pop();
        return cursor_.ok() && address && Read(*address, size);
      }
      case kDup:
        return !stack_.empty() && Push(stack_.back());
      case kDrop: return Pop().has_value();
      case kOver:
        return stack_.size() >= 2 && Push(stack_[stack_.size() - 2]);
      case kPick: {
        const uint8_t index = cursor_.U8();
        return cursor_.ok() && index < stack_.size() && Push(stack_[stack_.size() - 1 - index]);
      }
      case kSwap:
        if (stack_.size() < 2) return false;
        std::swap(stack_[stack_.size() - 1], stack_[stack_.size() - 2]);
        return true;
      case kRot: {
        // The top moves to third; the second and third move up one.
        if (stack_.size() < 3) return false;
        const size_t n = stack_.size();
        const uint64_t top = stack_[n - 1];
        stack_[n - 1] = stack_[n - 2];
        stack_[n - 2] = stack_[n - 3];
        stack_[n - 3] = top;
        return true;
      }
      case kAbs: {
        const auto value = Pop();
        if (!value) return false;
        const int64_t signedValue = Signed(*value);
        return Push(signedValue < 0 ? 0 - *value : *value);
      }
      case kNeg: {
        const auto value = Pop();
        return value && Push(0 - *value);
      }
      case kNot: {
        const auto value = Pop();
        return value && Push(~*value);
      }
      case kPlusUconst: {
        const uint64_t addend = cursor_.Uleb();
        const auto value = Pop();
        return cursor_.ok() && value && Push(*value + addend);
      }
      case kSkip: {
        const auto offset = static_cast<int16_t>(cursor_.U16());
        return cursor_.ok() && Branch(offset);
      }
      case kBra: {
        const auto offset = static_cast<int16_t>(cursor_.U16());
        const auto condition = Pop();
        if (!cursor_.ok() || !condition) return false;
        return *condition == 0 || Branch(offset);
      }
      case kBregx: {
        const uint64_t reg = cursor_.Uleb();
        const int64_t offset = cursor_.Sleb();
        return cursor_.ok() && RegisterPlus(reg, offset);
      }
      case kAnd:
      case kDiv:
      case kMinus:
      case kMod:
      case kMul:
      case kOr:
      case kPlus:
      case kShl:
      case kShr:
      case kShra:
      case kXor:
      case kEq:
      case kGe:
      case kGt:
      case kLe:
      case kLt:
      case kNe: return Binary(opcode);
      case kNopOp: return true;
      default: return false;
    }
  }

  bool Constant(uint64_t value) { return cursor_.ok() && Push(value); }

  DwarfCursor cursor_;
  const size_t size_;
  const ExpressionInputs& inputs_;
  const unsigned bits_;
  const uint64_t mask_;
  std::vector<uint64_t> stack_;
};

}  // namespace

std::optional<uint64_t> EvaluateExpression(ByteWindow expression, const ExpressionInputs& inputs,
                                           std::optional<uint64_t> initial) {
  return Machine(expression, inputs).Evaluate(initial);
}

}  // namespace qora::collector
