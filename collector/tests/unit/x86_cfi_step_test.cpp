// One x86 step by a row of call frame information: the CFA, the return address and each register the
// caller gets back, by every kind of rule, and rows the step cannot follow.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "crash/x86_cfi_step.h"

namespace qora::collector::x86_cfi_step_test {
namespace {

enum : uint64_t { kEax = 0, kEcx = 1, kEdx = 2, kEbx = 3, kEsp = 4, kEbp = 5, kEsi = 6, kEdi = 7, kEip = 8 };
constexpr uint64_t kSp = 0x70FA00;
constexpr uint64_t kPc = 0x4015D7;
constexpr uint32_t kReturn = 0x4016A9;

// The callee: every register known, each with a value of its own; the stack holds the return address
// at esp + 0x20, a saved value below it and two words above.
X86Frame Callee(uint32_t known = kAllX86Registers) {
  X86Frame frame;
  frame.pc = kPc;
  for (uint64_t reg = 0; reg < 8; ++reg) frame.registers[reg] = 0x1000 * (reg + 1);
  frame.registers[kEsp] = kSp;
  frame.registers[kEbp] = kSp + 0x40;
  frame.known = known;
  return frame;
}

const std::map<uint64_t, uint32_t> kStack = {
    {kSp + 0x20, kReturn}, {kSp + 0x1C, 0xB0B0}, {kSp + 0x30, kSp + 0x80}, {kSp + 0x40, 0x70FFE0}};

std::optional<uint64_t> ReadStack(uint64_t address, unsigned size) {
  const auto word = kStack.find(address);
  if (word == kStack.end() || size != 4) return std::nullopt;
  return word->second;
}

const std::string kEbpPlus0("\x75\x00", 2);       // DW_OP_breg5 0: ebp itself
const std::string kEbpMinus16Deref("\x75\x70\x06", 3);  // the word at ebp - 16

ByteWindow Window(const std::string& bytes) {
  return ByteWindow(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

// A row with the CFA at esp + 0x24 and the return address just below it, as gcc writes for a function
// that moved its stack pointer by 0x20; `change` adjusts it.
CfiRow Row(const std::function<void(CfiRow&)>& change = {}) {
  CfiRow row;
  row.cfa = CfaRule{false, kEsp, 0x24, {}};
  row.rules[kEip] = RegisterRule{RuleKind::kOffset, -4, 0, {}};
  if (change) change(row);
  return row;
}

struct StepCase {
  const char* name;
  CfiRow row;
  std::optional<uint64_t> pc;              // none: no caller
  std::map<uint64_t, uint64_t> registers;  // the caller's known registers and their values
  uint32_t calleeKnown = kAllX86Registers;
  uint64_t returnAddressColumn = kEip;
};
void PrintTo(const StepCase& c, std::ostream* out) { *out << c.name; }
class X86CfiStepTest : public ::testing::TestWithParam<StepCase> {};

TEST_P(X86CfiStepTest, GivesTheCallersRegisters) {
  const StepCase& c = GetParam();
  const std::optional<X86Frame> caller = X86CallerByCfi(c.row, c.returnAddressColumn, Callee(c.calleeKnown), ReadStack);
  if (!c.pc) {
    EXPECT_FALSE(caller);
    return;
  }
  ASSERT_TRUE(caller);
  EXPECT_EQ(caller->pc, *c.pc);
  std::map<uint64_t, uint64_t> known;
  for (uint64_t reg = 0; reg < 8; ++reg) {
    if (caller->known & (1u << reg)) known[reg] = caller->registers[reg];
  }
  EXPECT_EQ(known, c.registers);
}

// What a caller gets when the row says nothing of its registers: the callee-saved ones as they are,
// esp at the CFA, and eax, ecx and edx unknown.
std::map<uint64_t, uint64_t> Kept(std::map<uint64_t, uint64_t> changes = {}) {
  std::map<uint64_t, uint64_t> registers = {
      {kEbx, 0x4000}, {kEsp, kSp + 0x24}, {kEbp, kSp + 0x40}, {kEsi, 0x7000}, {kEdi, 0x8000}};
  for (const auto& [reg, value] : changes) registers[reg] = value;
  return registers;
}

INSTANTIATE_TEST_SUITE_P(
    Rules, X86CfiStepTest,
    ::testing::Values(
        StepCase{"TheCallingConventionKeepsWhatTheRowDoesNotName", Row(), kReturn, Kept()},
        StepCase{"Offset", Row([](CfiRow& row) { row.rules[kEbx] = {RuleKind::kOffset, -8, 0, {}}; }), kReturn,
                 Kept({{kEbx, 0xB0B0}})},
        StepCase{"ValOffset", Row([](CfiRow& row) { row.rules[kEsi] = {RuleKind::kValOffset, -8, 0, {}}; }), kReturn,
                 Kept({{kEsi, kSp + 0x1C}})},
        StepCase{"Register", Row([](CfiRow& row) { row.rules[kEdi] = {RuleKind::kRegister, 0, kEcx, {}}; }), kReturn,
                 Kept({{kEdi, 0x2000}})},
        StepCase{"SameValue", Row([](CfiRow& row) { row.rules[kEax] = {RuleKind::kSameValue, 0, 0, {}}; }), kReturn,
                 Kept({{kEax, 0x1000}})},
        StepCase{"Undefined",
                 Row([](CfiRow& row) { row.rules[kEbx] = {RuleKind::kUndefined, 0, 0, {}}; }), kReturn,
                 [] {
                   auto registers = Kept();
                   registers.erase(kEbx);
                   return registers;
                 }()},
        StepCase{"ASaveOutsideTheStackIsUnknown",
                 Row([](CfiRow& row) { row.rules[kEbx] = {RuleKind::kOffset, 0x100, 0, {}}; }), kReturn,
                 [] {
                   auto registers = Kept();
                   registers.erase(kEbx);
                   return registers;
                 }()},
        // ebp - 16 is esp + 0x30, where the caller's CFA was kept by a function that realigned its stack.
        StepCase{"CfaExpression", Row([](CfiRow& row) {
                   row.cfa = CfaRule{true, 0, 0, Window(kEbpMinus16Deref)};
                   row.rules[kEip] = {RuleKind::kValOffset, 0, 0, {}};
                   row.rules[kEbp] = {RuleKind::kExpression, 0, 0, Window(kEbpPlus0)};
                 }),
                 kSp + 0x80, Kept({{kEsp, kSp + 0x80}, {kEbp, 0x70FFE0}})},
        StepCase{"ValExpression", Row([](CfiRow& row) {
                   row.rules[kEsi] = {RuleKind::kValExpression, 0, 0, Window(kEbpPlus0)};
                 }),
                 kReturn, Kept({{kEsi, kSp + 0x40}})},
        StepCase{"TheCfaFromAnotherRegister",
                 Row([](CfiRow& row) { row.cfa = CfaRule{false, kEbp, -0x1C, {}}; }), kReturn, Kept()},
        StepCase{"ReturnAddressInAnotherColumn",
                 Row([](CfiRow& row) { row.rules[9] = {RuleKind::kOffset, -4, 0, {}}; }), kReturn, Kept(),
                 kAllX86Registers, 9},
        // A return address that is undefined marks the outermost frame.
        StepCase{"OutermostFrame", Row([](CfiRow& row) { row.rules[kEip] = {RuleKind::kUndefined, 0, 0, {}}; }), 0,
                 Kept()},
        // What the walk knows no more of: a callee whose ebx was lost keeps it lost.
        StepCase{"AnUnknownRegisterStaysUnknown", Row(), kReturn,
                 [] {
                   auto registers = Kept();
                   registers.erase(kEbx);
                   return registers;
                 }(),
                 kAllX86Registers & ~(1u << kEbx)},
        StepCase{"ReturnAddressOutsideTheStack",
                 Row([](CfiRow& row) { row.cfa = CfaRule{false, kEsp, 0x104, {}}; }), std::nullopt, {}},
        StepCase{"ReturnAddressNotGiven", Row([](CfiRow& row) { row.rules[kEip] = {}; }), std::nullopt, {}},
        StepCase{"ReturnAddressColumnPastThoseKept", Row(), std::nullopt, {}, kAllX86Registers, kCfiColumns},
        StepCase{"TheCfasRegisterIsUnknown", Row(), std::nullopt, {}, kAllX86Registers & ~(1u << kEsp)},
        StepCase{"TheCfaRegisterIsNoneOfTheEight", Row([](CfiRow& row) { row.cfa = CfaRule{false, 12, 0, {}}; }),
                 std::nullopt, {}},
        StepCase{"TheCfaExpressionFails", Row([](CfiRow& row) { row.cfa = CfaRule{true, 0, 0, Window("\x55")}; }),
                 std::nullopt, {}}),
    [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace qora::collector::x86_cfi_step_test
