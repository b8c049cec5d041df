// The DWARF expressions of call frame information: each kind of operation, and expressions that do
// not give a value (unknown operations, short stacks, reads outside the stack, endless branches).
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

#include "cfi_builder.h"
#include "crash/dwarf_expression.h"

namespace qora::collector::dwarf_expression_test {
namespace {

using test::Le;
using test::Sleb;
using test::Uleb;

constexpr uint64_t kEbp = 0x70FA50;

struct ExpressionCase {
  const char* name;
  std::string bytes;
  std::optional<uint64_t> value;
  std::optional<uint64_t> initial = std::nullopt;
};
void PrintTo(const ExpressionCase& c, std::ostream* out) { *out << c.name; }

class ExpressionTest : public ::testing::TestWithParam<ExpressionCase> {};

TEST_P(ExpressionTest, EvaluatesToItsValueOrNone) {
  const ExpressionCase& c = GetParam();
  // ebp (5) is known, every other register is not; the stack holds two words.
  const std::map<uint64_t, uint32_t> memory = {{kEbp - 16, 0x70FAC0}, {kEbp - 12, 0x80FF1234}};
  ExpressionInputs inputs;
  inputs.registerValue = [](uint64_t reg) -> std::optional<uint64_t> {
    if (reg == 5) return kEbp;
    return std::nullopt;
  };
  inputs.readMemory = [&memory](uint64_t address, unsigned size) -> std::optional<uint64_t> {
    const auto word = memory.find(address);
    if (word == memory.end()) return std::nullopt;
    return size >= 4 ? word->second : word->second & ((uint64_t{1} << (8 * size)) - 1);
  };
  inputs.addressSize = 4;
  const ByteWindow window(reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size());
  EXPECT_EQ(EvaluateExpression(window, inputs, c.initial), c.value);
}

std::string Op(uint8_t opcode) { return std::string(1, static_cast<char>(opcode)); }
std::string Lit(uint8_t value) { return Op(static_cast<uint8_t>(0x30 + value)); }
std::string Branch(uint8_t opcode, int16_t offset) { return Op(opcode) + Le(static_cast<uint16_t>(offset), 2); }

INSTANTIATE_TEST_SUITE_P(
    Operations, ExpressionTest,
    ::testing::Values(
        // gcc's CFA of a function that realigns its stack: the word at ebp - 16.
        ExpressionCase{"RegisterPlusOffsetThenDeref", "\x75" + Sleb(-16) + "\x06", 0x70FAC0},
        ExpressionCase{"RegisterPlusOffset", "\x75" + Sleb(-8), kEbp - 8},
        ExpressionCase{"Bregx", "\x92\x05" + Sleb(4), kEbp + 4},
        ExpressionCase{"DerefSize", "\x75" + Sleb(-12) + "\x94\x02", 0x1234},
        ExpressionCase{"TheInitialValue", "", 0x1000, 0x1000},
        ExpressionCase{"PlusUconstOnTheInitialValue", "\x23\x10", 0x1010, 0x1000},
        ExpressionCase{"Addr", "\x03" + Le(0x401000, 4), 0x401000},
        ExpressionCase{"Constants",
                       "\x08\xff\x09\xff\x22\x0a" + Le(0x100, 2) + "\x22\x0b" + Le(0xFFFF, 2) + "\x22\x0c" +
                           Le(0x10000, 4) + "\x22\x0d" + Le(0xFFFFFFFF, 4) + "\x22\x0e" + Le(1, 8) + "\x22\x0f" +
                           Le(1, 8) + "\x22\x10" + Uleb(300) + "\x22\x11" + Sleb(-300) + "\x22",
                       // 255 - 1 + 256 - 1 + 65536 - 1 + 1 + 1 + 300 - 300
                       uint64_t{255 - 1 + 256 - 1 + 65536 - 1 + 1 + 1}},
        ExpressionCase{"Arithmetic", Lit(7) + Lit(3) + "\x1c" + Lit(5) + "\x1e" + Lit(6) + "\x1b", 3},  // (7-3)*5/6
        ExpressionCase{"SignedDivision", Lit(0) + Lit(8) + "\x1c" + Lit(2) + "\x1b", 0xFFFFFFFC},      // -8/2
        ExpressionCase{"Modulo", Lit(17) + Lit(5) + "\x1d", 2},
        ExpressionCase{"Logic", Lit(12) + Lit(10) + "\x1a" + Lit(1) + "\x21" + Lit(3) + "\x27", 10},  // 12&10|1^3
        ExpressionCase{"NegNotAbs", Lit(5) + "\x1f" + "\x19" + "\x20", 0xFFFFFFFA},
        ExpressionCase{"Shifts", Lit(1) + Lit(4) + "\x24" + Lit(2) + "\x25", 4},
        ExpressionCase{"ShiftPastTheWidth", Lit(1) + "\x10" + Uleb(40) + "\x24", 0},
        ExpressionCase{"ArithmeticShift", Lit(0) + Lit(16) + "\x1c" + Lit(2) + "\x26", 0xFFFFFFFC},
        ExpressionCase{"WrapsAtThirtyTwoBits", "\x0c" + Le(0xFFFFFFFF, 4) + Lit(1) + "\x22", 0},
        ExpressionCase{"StackOperations", Lit(1) + Lit(2) + Lit(3) + "\x17" + "\x16" + "\x14" + "\x12" + "\x13" +
                                              "\x15\x03",
                       3},  // rot: 3 1 2, swap: 3 2 1, over: 3 2 1 2, dup, drop, pick 3: 3
        ExpressionCase{"Comparisons", Lit(0) + Lit(1) + "\x1c" + Lit(1) + "\x2d" + Lit(2) + Lit(2) + "\x29" + "\x22",
                       2},  // -1 < 1 (signed), 2 == 2
        // if 1: skip the literal 9; either way 7
        ExpressionCase{"BranchTaken", Lit(1) + Branch(0x28, 1) + Lit(9) + Lit(7), 7},
        ExpressionCase{"BranchNotTaken", Lit(0) + Branch(0x28, 1) + Lit(9), 9},
        ExpressionCase{"SkipToTheEnd", Lit(4) + Branch(0x2f, 1) + Lit(9), 4},
        ExpressionCase{"Nop", Lit(4) + "\x96", 4},
        ExpressionCase{"Empty", "", std::nullopt},
        ExpressionCase{"UnknownRegister", "\x70" + Sleb(0), std::nullopt},
        ExpressionCase{"ReadOutsideTheStack", "\x75" + Sleb(0) + "\x06", std::nullopt},
        ExpressionCase{"DerefSizePastTheAddressSize", "\x75" + Sleb(-16) + "\x94\x08", std::nullopt},
        ExpressionCase{"ALocationNotAValue", "\x55", std::nullopt},       // DW_OP_reg5
        ExpressionCase{"FrameBase", "\x91\x00", std::nullopt},            // DW_OP_fbreg
        ExpressionCase{"Piece", Lit(1) + "\x93\x04", std::nullopt},      // DW_OP_piece
        ExpressionCase{"StackUnderflow", "\x22", std::nullopt},
        ExpressionCase{"PickPastTheStack", Lit(1) + "\x15\x01", std::nullopt},
        ExpressionCase{"DivisionByZero", Lit(1) + Lit(0) + "\x1b", std::nullopt},
        ExpressionCase{"ModuloByZero", Lit(1) + Lit(0) + "\x1d", std::nullopt},
        ExpressionCase{"CutOperand", "\x0c\x01\x02", std::nullopt},
        ExpressionCase{"BranchOutside", Lit(1) + Branch(0x28, 40), std::nullopt},
        ExpressionCase{"BranchBeforeTheStart", Branch(0x2f, -10), std::nullopt},
        // skip -3 lands on itself: the step bound ends it.
        ExpressionCase{"EndlessLoop", Lit(1) + Branch(0x2f, -3), std::nullopt},
        ExpressionCase{"StackTooDeep", std::string(kMaxExpressionStack + 1, '\x30'), std::nullopt}),
    [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace qora::collector::dwarf_expression_test
