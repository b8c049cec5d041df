// The rows of call frame tables, by each DW_CFA instruction on its own, and instructions that are
// unknown, cut short, out of place or past a bound.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cfi_builder.h"
#include "crash/dwarf_cfi_row.h"
#include "crash/dwarf_cfi_table.h"

namespace qora::collector::dwarf_cfi_row_test {
namespace {

using test::Le;
using test::Sleb;
using test::Uleb;

constexpr uint64_t kFunction = 0x401000;
constexpr uint64_t kLength = 0x40000;
enum : uint64_t { kEcx = 1, kEbx = 3, kEsp = 4, kEbp = 5, kEsi = 6, kEip = 8 };

// gcc's CIE for x86: the CFA is esp + 4, the return address just below it.
const std::string kX86Initial = "\x0c\x04\x04\x88\x01";

std::string Op(uint8_t opcode) { return std::string(1, static_cast<char>(opcode)); }
std::string Block(const std::string& bytes) { return Uleb(bytes.size()) + bytes; }

// An expected rule for one column; every column not given is unspecified, but for the return address's
// offset that the CIE sets.
struct Rule {
  uint64_t column;
  RuleKind kind;
  int64_t offset = 0;
  uint64_t reg = 0;
  std::string expression = {};
};
struct Cfa {
  uint64_t reg = kEsp;
  int64_t offset = 4;
  std::string expression = {};
};
struct Row {
  Cfa cfa;
  std::vector<Rule> rules = {};
  bool keepsReturnAddress = true;  // the CIE's rule for eip still holds
};

struct Probe {
  uint64_t at;  // from the function's start
  std::optional<Row> row;
};

struct RowCase {
  const char* name;
  std::string fde;
  std::vector<Probe> probes;
  std::string cie = kX86Initial;
  uint64_t codeAlignment = 1;
};
void PrintTo(const RowCase& c, std::ostream* out) { *out << c.name; }

class CfiRowTest : public ::testing::TestWithParam<RowCase> {};

ByteWindow Window(const std::string& bytes) {
  return ByteWindow(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

TEST_P(CfiRowTest, GivesTheRuleInEffectAtEachAddress) {
  const RowCase& c = GetParam();
  test::CiePlan cie;
  cie.codeAlignment = c.codeAlignment;
  cie.instructions = c.cie;
  test::FdePlan fde;
  fde.begin = kFunction;
  fde.length = kLength;
  fde.instructions = c.fde;
  test::CfiPlan plan;
  plan.ehFrame = false;
  plan.terminator = false;
  plan.cies = {cie};
  plan.fdes = {fde};
  const test::BuiltCfi built = test::BuildCfi(plan);
  const CfiSection section{CfiFormat::kDebugFrame, built.bytes, 0, 4};
  const auto description = ReadFrameDescription(section, built.fdeAt[0]);
  ASSERT_TRUE(description);

  for (const Probe& probe : c.probes) {
    SCOPED_TRACE("at +0x" + std::to_string(probe.at));
    const std::optional<CfiRow> row = RowAt(section, *description, kFunction + probe.at);
    if (!probe.row) {
      EXPECT_FALSE(row);
      continue;
    }
    ASSERT_TRUE(row);
    const Cfa& cfa = probe.row->cfa;
    const CfaRule expectedCfa = cfa.expression.empty() ? CfaRule{false, cfa.reg, cfa.offset, {}}
                                                       : CfaRule{true, 0, 0, Window(cfa.expression)};
    EXPECT_TRUE(row->cfa == expectedCfa) << "CFA r" << row->cfa.reg << " + " << row->cfa.offset;
    std::array<RegisterRule, kCfiColumns> expected{};
    if (probe.row->keepsReturnAddress) expected[kEip] = RegisterRule{RuleKind::kOffset, -4, 0, {}};
    for (const Rule& rule : probe.row->rules) {
      expected[rule.column] = RegisterRule{rule.kind, rule.offset, rule.reg, Window(rule.expression)};
    }
    for (size_t column = 0; column < kCfiColumns; ++column) {
      EXPECT_TRUE(row->rules[column] == expected[column])
          << "column " << column << ": kind " << static_cast<int>(row->rules[column].kind) << " offset "
          << row->rules[column].offset << " reg " << row->rules[column].reg;
    }
  }
}

const Row kInitial{};
Row CfaAt(uint64_t reg, int64_t offset) { return Row{Cfa{reg, offset}}; }
Row With(Rule rule, Cfa cfa = {}) { return Row{cfa, {std::move(rule)}}; }

const std::string kDefCfaOffset8 = "\x0e\x08";
const std::string kEbpMinus16Deref = "\x75\x70\x06";  // DW_OP_breg5 -16, DW_OP_deref
const std::string kEbpPlus0("\x75\x00", 2);              // DW_OP_breg5 0

INSTANTIATE_TEST_SUITE_P(
    Instructions, CfiRowTest,
    ::testing::Values(
        RowCase{"AdvanceLoc", Op(0x41) + kDefCfaOffset8, {{0, kInitial}, {1, CfaAt(kEsp, 8)}, {0x3FFFF, CfaAt(kEsp, 8)}}},
        RowCase{"AdvanceLoc1", Op(0x02) + Le(0x80, 1) + kDefCfaOffset8, {{0x7F, kInitial}, {0x80, CfaAt(kEsp, 8)}}},
        RowCase{"AdvanceLoc2", Op(0x03) + Le(0x1234, 2) + kDefCfaOffset8, {{0x1233, kInitial}, {0x1234, CfaAt(kEsp, 8)}}},
        RowCase{"AdvanceLoc4", Op(0x04) + Le(0x23456, 4) + kDefCfaOffset8,
                {{0x23455, kInitial}, {0x23456, CfaAt(kEsp, 8)}}},
        RowCase{"CodeAlignmentFactor", Op(0x41) + kDefCfaOffset8, {{3, kInitial}, {4, CfaAt(kEsp, 8)}}, kX86Initial, 4},
        RowCase{"SetLoc", Op(0x01) + Le(kFunction + 0x10, 4) + kDefCfaOffset8, {{0xF, kInitial}, {0x10, CfaAt(kEsp, 8)}}},
        // Past the address the run stops: what follows does not count.
        RowCase{"RowsAfterTheAddressDoNotCount", Op(0x42) + kDefCfaOffset8 + Op(0x42) + "\x0e\x10",
                {{1, kInitial}, {2, CfaAt(kEsp, 8)}, {3, CfaAt(kEsp, 8)}, {4, CfaAt(kEsp, 16)}}},
        RowCase{"DefCfa", "\x0c\x05\x08", {{0, CfaAt(kEbp, 8)}}},
        RowCase{"DefCfaSf", "\x12\x05" + Sleb(-3), {{0, CfaAt(kEbp, 12)}}},
        RowCase{"DefCfaRegister", "\x0d\x05", {{0, CfaAt(kEbp, 4)}}},
        RowCase{"DefCfaOffset", "\x0e\x90\x01", {{0, CfaAt(kEsp, 0x90)}}},
        RowCase{"DefCfaOffsetSf", "\x13" + Sleb(-5), {{0, CfaAt(kEsp, 20)}}},
        RowCase{"DefCfaExpression", "\x0f" + Block(kEbpMinus16Deref), {{0, Row{Cfa{0, 0, kEbpMinus16Deref}}}}},
        RowCase{"Offset", "\x83\x02", {{0, With({kEbx, RuleKind::kOffset, -8})}}},
        RowCase{"OffsetExtended", "\x05\x03\x03", {{0, With({kEbx, RuleKind::kOffset, -12})}}},
        RowCase{"OffsetExtendedSf", "\x11\x03" + Sleb(-2), {{0, With({kEbx, RuleKind::kOffset, 8})}}},
        RowCase{"GnuNegativeOffsetExtended", "\x2f\x03\x02", {{0, With({kEbx, RuleKind::kOffset, 8})}}},
        RowCase{"ValOffset", "\x14\x03\x02", {{0, With({kEbx, RuleKind::kValOffset, -8})}}},
        RowCase{"ValOffsetSf", "\x15\x03" + Sleb(-1), {{0, With({kEbx, RuleKind::kValOffset, 4})}}},
        RowCase{"Restore", "\x83\x02\x41\xc3", {{0, With({kEbx, RuleKind::kOffset, -8})}, {1, kInitial}}},
        RowCase{"RestoreToTheCiesRule", "\x88\x02\x41\xc8", {{0, Row{Cfa{}, {{kEip, RuleKind::kOffset, -8}}}}, {1, kInitial}}},
        RowCase{"RestoreExtended", "\x05\x08\x03\x41\x06\x08",
                {{0, Row{Cfa{}, {{kEip, RuleKind::kOffset, -12}}}}, {1, kInitial}}},
        RowCase{"Undefined", "\x07\x08", {{0, Row{Cfa{}, {{kEip, RuleKind::kUndefined}}}}}},
        RowCase{"SameValue", "\x08\x06", {{0, With({kEsi, RuleKind::kSameValue})}}},
        RowCase{"Register", "\x09\x03\x01", {{0, With({kEbx, RuleKind::kRegister, 0, kEcx})}}},
        // gcc's epilogue: the state before it is remembered, and taken up again after the return.
        RowCase{"RememberAndRestoreState", kDefCfaOffset8 + "\x83\x02\x0a\x41\x0e\x04\xc3\x41\x0b",
                {{0, With({kEbx, RuleKind::kOffset, -8}, Cfa{kEsp, 8})},
                 {1, kInitial},
                 {2, With({kEbx, RuleKind::kOffset, -8}, Cfa{kEsp, 8})}}},
        RowCase{"GnuArgsSize", "\x2e\x10" + kDefCfaOffset8, {{0, CfaAt(kEsp, 8)}}},
        RowCase{"Nop", std::string("\x00\x00", 2) + kDefCfaOffset8, {{0, CfaAt(kEsp, 8)}}},
        RowCase{"Expression", "\x10\x05" + Block(kEbpPlus0), {{0, With({kEbp, RuleKind::kExpression, 0, 0, kEbpPlus0})}}},
        RowCase{"ValExpression", "\x16\x03" + Block("\x75\x7c"),
                {{0, With({kEbx, RuleKind::kValExpression, 0, 0, "\x75\x7c"})}}},
        // The x87 and vector registers' columns are read and dropped.
        RowCase{"ColumnsPastThoseKept", "\xa8\x02\x05\x90\x01\x02" + kDefCfaOffset8, {{0, CfaAt(kEsp, 8)}}},
        // What cannot be run gives no row at all.
        RowCase{"UnknownInstruction", "\x2d", {{0, std::nullopt}}},
        RowCase{"UnknownHighInstruction", "\x3f", {{0, std::nullopt}}},
        RowCase{"RestoreStateWithoutRemember", "\x0b", {{0, std::nullopt}}},
        RowCase{"RememberedTooDeep", std::string(33, '\x0a'), {{0, std::nullopt}}},
        RowCase{"CutOperand", "\x0c\x04", {{0, std::nullopt}}},
        RowCase{"CutBlock", "\x10\x05\x05\x75", {{0, std::nullopt}}},
        RowCase{"SetLocBackwards", Op(0x01) + Le(kFunction + 0x10, 4) + Op(0x01) + Le(kFunction + 0x8, 4),
                {{0x20, std::nullopt}}},
        RowCase{"FactoredOffsetOverflows", "\x83" + Uleb(uint64_t{1} << 62), {{0, std::nullopt}}},
        RowCase{"CfaOffsetWithoutACfa", kDefCfaOffset8, {{0, std::nullopt}}, "\x88\x01"},
        RowCase{"NoCfaAtAll", "", {{0, std::nullopt}}, "\x88\x01"},
        RowCase{"CfaRegisterAfterAnExpression", "\x0f" + Block(kEbpMinus16Deref) + "\x0d\x05", {{0, std::nullopt}}},
        RowCase{"AdvanceInTheCie", "", {{0, std::nullopt}}, kX86Initial + "\x41"},
        RowCase{"RestoreInTheCie", "", {{0, std::nullopt}}, kX86Initial + "\xc3"},
        // A run longer than the bound is refused, however harmless its instructions.
        RowCase{"TooManyInstructions", std::string(kMaxCfiInstructions, '\0') + kDefCfaOffset8, {{0, std::nullopt}}},
        RowCase{"OutsideTheFunction", "", {{kLength, std::nullopt}}}),
    [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace qora::collector::dwarf_cfi_row_test
