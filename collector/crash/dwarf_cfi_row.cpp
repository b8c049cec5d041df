#include "crash/dwarf_cfi_row.h"

#include <cstring>
#include <vector>

#include "crash/dwarf_cursor.h"

namespace qora::collector {
namespace {

// DW_CFA instructions: the three whose operand is in their own low six bits, then the rest by number.
enum : uint8_t {
  kAdvanceLoc = 0x40,
  kOffset = 0x80,
  kRestore = 0xC0,
  kNop = 0x00,
  kSetLoc = 0x01,
  kAdvanceLoc1 = 0x02,
  kAdvanceLoc2 = 0x03,
  kAdvanceLoc4 = 0x04,
  kOffsetExtended = 0x05,
  kRestoreExtended = 0x06,
  kUndefined = 0x07,
  kSameValue = 0x08,
  kRegister = 0x09,
  kRememberState = 0x0A,
  kRestoreState = 0x0B,
  kDefCfa = 0x0C,
  kDefCfaRegister = 0x0D,
  kDefCfaOffset = 0x0E,
  kDefCfaExpression = 0x0F,
  kExpression = 0x10,
  kOffsetExtendedSf = 0x11,
  kDefCfaSf = 0x12,
  kDefCfaOffsetSf = 0x13,
  kValOffset = 0x14,
  kValOffsetSf = 0x15,
  kValExpression = 0x16,
  kGnuArgsSize = 0x2E,
  kGnuNegativeOffsetExtended = 0x2F,
};

bool SameBytes(const ByteWindow& a, const ByteWindow& b) {
  return a.size() == b.size() && (a.size() == 0 || std::memcmp(a.data(), b.data(), a.size()) == 0);
}

struct State {
  CfaRule cfa;
  bool cfaSet = false;
  std::array<RegisterRule, kCfiColumns> rules{};
};

class Run {
 public:
  Run(const CfiSection& section, const FrameDescription& fde, uint64_t address)
      : section_(section), fde_(fde), address_(address) {}

  std::optional<CfiRow> Rows() {
    // The CIE's initial instructions set the rules every row starts from; they cannot move the location.
    if (!Execute(fde_.cie.instructions, fde_.cie.instructionsOffset, true)) return std::nullopt;
    initial_ = state_.rules;
    location_ = fde_.begin;
    if (!Execute(fde_.instructions, fde_.instructionsOffset, false)) return std::nullopt;
    if (!state_.cfaSet) return std::nullopt;
    CfiRow row;
    row.start = location_;
    row.cfa = state_.cfa;
    row.rules = state_.rules;
    return row;
  }

 private:
  // Runs the instructions until the next row would start past the address. False when one cannot be run.
  bool Execute(ByteWindow instructions, uint64_t offsetInSection, bool inCie) {
    DwarfCursor cursor(instructions);
    while (!cursor.AtEnd()) {
      if (++steps_ > kMaxCfiInstructions) return false;
      const uint8_t opcode = cursor.U8();
      const uint8_t high = opcode & 0xC0, low = opcode & 0x3F;
      bool reachedAddress = false;
      bool ran = true;
      if (high == kAdvanceLoc) {
        ran = !inCie && Advance(low, reachedAddress);
      } else if (high == kOffset) {
        ran = SetFactored(low, cursor.Uleb(), RuleKind::kOffset, 1);
      } else if (high == kRestore) {
        ran = !inCie && Restore(low);
      } else {
        ran = Extended(opcode, cursor, offsetInSection, inCie, reachedAddress);
      }
      if (!ran || !cursor.ok()) return false;
      if (reachedAddress) return true;
    }
    return cursor.ok();
  }

  bool Extended(uint8_t opcode, DwarfCursor& cursor, uint64_t offsetInSection, bool inCie, bool& reachedAddress) {
    switch (opcode) {
      case kNop: return true;
      case kGnuArgsSize:  // the bytes of arguments pushed for a call: the CFA does not depend on it
        cursor.Uleb();
        return true;
      case kSetLoc: {
        if (inCie) return false;
        uint64_t at = offsetInSection + cursor.at();
        const auto location = ReadEncodedPointer(section_, fde_.cie.pointerEncoding, fde_.cie.addressSize, at, fde_.begin);
        if (!location || at < offsetInSection + cursor.at()) return false;
        cursor.Skip(at - (offsetInSection + cursor.at()));
        if (*location < location_) return false;  // a row cannot start before the one it follows
        if (*location > address_) {
          reachedAddress = true;
        } else {
          location_ = *location;
        }
        return true;
      }
      case kAdvanceLoc1: return !inCie && Advance(cursor.U8(), reachedAddress);
      case kAdvanceLoc2: return !inCie && Advance(cursor.U16(), reachedAddress);
      case kAdvanceLoc4: return !inCie && Advance(cursor.U32(), reachedAddress);
      case kOffsetExtended: {
        const uint64_t reg = cursor.Uleb();
        return SetFactored(reg, cursor.Uleb(), RuleKind::kOffset, 1);
      }
      case kOffsetExtendedSf: {
        const uint64_t reg = cursor.Uleb();
        return SetSignedFactored(reg, cursor.Sleb(), RuleKind::kOffset);
      }
      case kGnuNegativeOffsetExtended: {
        const uint64_t reg = cursor.Uleb();
        return SetFactored(reg, cursor.Uleb(), RuleKind::kOffset, -1);
      }
      case kValOffset: {
        const uint64_t reg = cursor.Uleb();
        return SetFactored(reg, cursor.Uleb(), RuleKind::kValOffset, 1);
      }
      case kValOffsetSf: {
        const uint64_t reg = cursor.Uleb();
        return SetSignedFactored(reg, cursor.Sleb(), RuleKind::kValOffset);
      }
      case kRestoreExtended: return !inCie && Restore(cursor.Uleb());
      case kUndefined: return Set(cursor.Uleb(), RegisterRule{RuleKind::kUndefined, 0, 0, {}});
      case kSameValue: return Set(cursor.Uleb(), RegisterRule{RuleKind::kSameValue, 0, 0, {}});
      case kRegister: {
        const uint64_t reg = cursor.Uleb();
        return Set(reg, RegisterRule{RuleKind::kRegister, 0, cursor.Uleb(), {}});
      }
      case kRememberState:
        if (remembered_.size() == kMaxRememberedStates) return false;
        remembered_.push_back(state_);
        return true;
      case kRestoreState:
        if (remembered_.empty()) return false;
        state_ = remembered_.back();
        remembered_.pop_back();
        return true;
      case kDefCfa: {
        const uint64_t reg = cursor.Uleb();
        const uint64_t offset = cursor.Uleb();
        if (offset > static_cast<uint64_t>(INT64_MAX)) return false;
        return DefineCfa(reg, static_cast<int64_t>(offset));
      }
      case kDefCfaSf: {
        const uint64_t reg = cursor.Uleb();
        int64_t offset = 0;
        if (__builtin_mul_overflow(cursor.Sleb(), fde_.cie.dataAlignment, &offset)) return false;
        return DefineCfa(reg, offset);
      }
      case kDefCfaRegister:
        // Only a register rule has an offset to keep.
        if (!state_.cfaSet || state_.cfa.isExpression) return false;
        state_.cfa.reg = cursor.Uleb();
        return true;
      case kDefCfaOffset: {
        const uint64_t offset = cursor.Uleb();
        if (!state_.cfaSet || state_.cfa.isExpression || offset > static_cast<uint64_t>(INT64_MAX)) return false;
        state_.cfa.offset = static_cast<int64_t>(offset);
        return true;
      }
      case kDefCfaOffsetSf: {
        int64_t offset = 0;
        if (__builtin_mul_overflow(cursor.Sleb(), fde_.cie.dataAlignment, &offset)) return false;
        if (!state_.cfaSet || state_.cfa.isExpression) return false;
        state_.cfa.offset = offset;
        return true;
      }
      case kDefCfaExpression: {
        const auto expression = cursor.Take(cursor.Uleb());
        if (!expression) return false;
        state_.cfa = CfaRule{true, 0, 0, *expression};
        state_.cfaSet = true;
        return true;
      }
      case kExpression:
      case kValExpression: {
        const uint64_t reg = cursor.Uleb();
        const auto expression = cursor.Take(cursor.Uleb());
        if (!expression) return false;
        return Set(reg, RegisterRule{opcode == kExpression ? RuleKind::kExpression : RuleKind::kValExpression, 0, 0,
                                     *expression});
      }
      default: return false;  // another architecture's, or one not known here
    }
  }

  bool Advance(uint64_t delta, bool& reachedAddress) {
    uint64_t step = 0, next = 0;
    if (__builtin_mul_overflow(delta, fde_.cie.codeAlignment, &step) ||
        __builtin_add_overflow(location_, step, &next) || next > address_) {
      reachedAddress = true;
      return true;
    }
    location_ = next;
    return true;
  }

  bool DefineCfa(uint64_t reg, int64_t offset) {
    state_.cfa = CfaRule{false, reg, offset, {}};
    state_.cfaSet = true;
    return true;
  }

  bool Set(uint64_t reg, const RegisterRule& rule) {
    if (reg < kCfiColumns) state_.rules[reg] = rule;
    return true;
  }

  // An offset given in units of the data alignment: unsigned, times sign.
  bool SetFactored(uint64_t reg, uint64_t factored, RuleKind kind, int sign) {
    if (factored > static_cast<uint64_t>(INT64_MAX)) return false;
    return SetSignedFactored(reg, sign * static_cast<int64_t>(factored), kind);
  }

  bool SetSignedFactored(uint64_t reg, int64_t factored, RuleKind kind) {
    int64_t offset = 0;
    if (__builtin_mul_overflow(factored, fde_.cie.dataAlignment, &offset)) return false;
    return Set(reg, RegisterRule{kind, offset, 0, {}});
  }

  bool Restore(uint64_t reg) {
    if (reg < kCfiColumns) state_.rules[reg] = initial_[reg];
    return true;
  }

  const CfiSection& section_;
  const FrameDescription& fde_;
  const uint64_t address_;
  uint64_t location_ = 0;
  size_t steps_ = 0;
  State state_;
  std::array<RegisterRule, kCfiColumns> initial_{};
  std::vector<State> remembered_;
};

}  // namespace

bool RegisterRule::operator==(const RegisterRule& other) const {
  return kind == other.kind && offset == other.offset && reg == other.reg && SameBytes(expression, other.expression);
}

bool CfaRule::operator==(const CfaRule& other) const {
  return isExpression == other.isExpression && reg == other.reg && offset == other.offset &&
         SameBytes(expression, other.expression);
}

std::optional<CfiRow> RowAt(const CfiSection& section, const FrameDescription& fde, uint64_t address) {
  if (address < fde.begin || address >= fde.end) return std::nullopt;
  return Run(section, fde, address).Rows();
}

}  // namespace qora::collector
