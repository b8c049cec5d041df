// The reader of CIEs and FDEs on hand-made sections: both sections' forms, 32- and 64-bit lengths, the
// CIE versions, augmentations and pointer encodings, and entries that are broken in one way each.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cfi_builder.h"
#include "crash/dwarf_cfi_table.h"

namespace qora::collector::dwarf_cfi_table_test {
namespace {

using test::CfiPlan;
using test::CiePlan;
using test::FdeAddress;
using test::FdePlan;
using test::Le;

constexpr uint64_t kSectionAddress = 0x405000;
constexpr uint64_t kFunction = 0x401000;

CiePlan EhCie(const std::string& augmentation = "zR", const std::string& data = "\x1b") {
  CiePlan cie;
  cie.augmentation = augmentation;
  cie.augmentationData = data;
  return cie;
}

FdePlan Fde(uint64_t begin, uint64_t length, FdeAddress address = FdeAddress::kPcRelative4) {
  FdePlan fde;
  fde.begin = begin;
  fde.length = length;
  fde.address = address;
  return fde;
}

CfiPlan EhFrame(std::vector<CiePlan> cies, std::vector<FdePlan> fdes) {
  CfiPlan plan;
  plan.address = kSectionAddress;
  plan.cies = std::move(cies);
  plan.fdes = std::move(fdes);
  return plan;
}

CfiPlan DebugFrame(std::vector<CiePlan> cies, std::vector<FdePlan> fdes) {
  CfiPlan plan = EhFrame(std::move(cies), std::move(fdes));
  plan.ehFrame = false;
  plan.terminator = false;
  return plan;
}

using Range = std::pair<uint64_t, uint64_t>;

struct ReaderCase {
  const char* name;
  CfiPlan plan;
  uint64_t probe;
  std::optional<Range> found;  // the FDE's range, or none
  // A change to the written bytes, given the offsets of the entries.
  std::function<void(std::string&, const test::BuiltCfi&)> spoil = {};
};
void PrintTo(const ReaderCase& c, std::ostream* out) { *out << c.name; }

class CfiReaderTest : public ::testing::TestWithParam<ReaderCase> {};

TEST_P(CfiReaderTest, FindsTheFunctionsFdeOrNone) {
  const ReaderCase& c = GetParam();
  const test::BuiltCfi built = test::BuildCfi(c.plan);
  std::string bytes = built.bytes;
  if (c.spoil) c.spoil(bytes, built);
  const CfiSection section{c.plan.ehFrame ? CfiFormat::kEhFrame : CfiFormat::kDebugFrame, bytes, c.plan.address, 4};
  const CfiTable table = CfiTable::Index(section);
  const std::optional<FrameDescription> fde = table.Find(c.probe);
  if (!c.found) {
    EXPECT_FALSE(fde) << std::hex << fde->begin;
    return;
  }
  ASSERT_TRUE(fde);
  EXPECT_EQ(Range(fde->begin, fde->end), *c.found);
}

CiePlan Version(uint8_t version, uint8_t addressSize = 4) {
  CiePlan cie;
  cie.version = version;
  cie.addressSize = addressSize;
  cie.returnAddressColumn = 200;  // a number a version 1 byte could hold, as a ULEB128 needs two bytes
  return cie;
}

CiePlan Wide(CiePlan cie) {
  cie.wide = true;
  return cie;
}
FdePlan Wide(FdePlan fde) {
  fde.wide = true;
  return fde;
}
FdePlan WithData(FdePlan fde, const std::string& data) {
  fde.augmentationData = data;
  return fde;
}

// The FDE's id field, which names its CIE.
void SetFdeId(std::string& bytes, uint64_t fdeAt, uint32_t id) { bytes.replace(fdeAt + 4, 4, Le(id, 4)); }

const Range kRange{kFunction, kFunction + 0x40};

INSTANTIATE_TEST_SUITE_P(
    Sections, CfiReaderTest,
    ::testing::Values(
        ReaderCase{"EhFramePcRelative", EhFrame({EhCie()}, {Fde(kFunction, 0x40)}), kFunction + 0x20, kRange},
        ReaderCase{"EhFrameUdata4", EhFrame({EhCie("zR", "\x03")}, {Fde(kFunction, 0x40, FdeAddress::kUdata4)}),
                   kFunction, kRange},
        ReaderCase{"EhFrameWithoutAugmentation", EhFrame({EhCie("", "")}, {Fde(kFunction, 0x40, FdeAddress::kAbsolute4)}),
                   kFunction + 0x3F, kRange},
        // A personality routine through an indirect pc-relative pointer, an LSDA in each FDE's data.
        ReaderCase{"PersonalityAndLsda",
                   EhFrame({EhCie("zPLR", std::string("\x9b", 1) + Le(0x1234, 4) + "\x1b\x1b")},
                           {WithData(Fde(kFunction, 0x40), Le(0x5678, 4))}),
                   kFunction + 1, kRange},
        ReaderCase{"LettersPastAnUnknownOneAreSkippedByTheLength",
                   EhFrame({EhCie("zRXQ", "\x1b\x01\x02\x03")}, {Fde(kFunction, 0x40)}), kFunction, kRange},
        ReaderCase{"EhFrameWideLength", EhFrame({Wide(EhCie())}, {Wide(Fde(kFunction, 0x40))}), kFunction, kRange},
        ReaderCase{"DebugFrame", DebugFrame({CiePlan{}}, {Fde(kFunction, 0x40, FdeAddress::kAbsolute4)}), kFunction,
                   kRange},
        ReaderCase{"DebugFrameWide", DebugFrame({Wide(CiePlan{})}, {Wide(Fde(kFunction, 0x40, FdeAddress::kAbsolute4))}),
                   kFunction, kRange},
        ReaderCase{"CieVersion3", DebugFrame({Version(3)}, {Fde(kFunction, 0x40, FdeAddress::kAbsolute4)}), kFunction,
                   kRange},
        ReaderCase{"CieVersion4", DebugFrame({Version(4)}, {Fde(kFunction, 0x40, FdeAddress::kAbsolute4)}), kFunction,
                   kRange},
        ReaderCase{"CieVersion4WithEightByteAddresses",
                   DebugFrame({Version(4, 8)}, {Fde(kFunction, 0x40, FdeAddress::kAbsolute8)}), kFunction, kRange},
        ReaderCase{"OnePastTheEnd", EhFrame({EhCie()}, {Fde(kFunction, 0x40)}), kFunction + 0x40, std::nullopt},
        ReaderCase{"BeforeTheBeginning", EhFrame({EhCie()}, {Fde(kFunction, 0x40)}), kFunction - 1, std::nullopt},
        // The second of two FDEs, given out of order.
        ReaderCase{"FdesInAnyOrder", EhFrame({EhCie()}, {Fde(kFunction + 0x40, 0x40), Fde(kFunction, 0x40)}),
                   kFunction + 0x40, Range{kFunction + 0x40, kFunction + 0x80}},
        ReaderCase{"EntryCutShort", EhFrame({EhCie()}, {Fde(kFunction, 0x40)}), kFunction, std::nullopt,
                   [](std::string& bytes, const test::BuiltCfi& built) { bytes.resize(built.fdeAt[0] + 10); }},
        ReaderCase{"LengthPastTheSection", EhFrame({EhCie()}, {Fde(kFunction, 0x40)}), kFunction, std::nullopt,
                   [](std::string& bytes, const test::BuiltCfi& built) {
                     bytes.replace(built.fdeAt[0], 4, Le(0x7FFFFFF0, 4));
                   }},
        ReaderCase{"CiePointerBeforeTheSection", EhFrame({EhCie()}, {Fde(kFunction, 0x40)}), kFunction, std::nullopt,
                   [](std::string& bytes, const test::BuiltCfi& built) { SetFdeId(bytes, built.fdeAt[0], 0x1000); }},
        ReaderCase{"CiePointerAtAnotherFde", EhFrame({EhCie()}, {Fde(kFunction + 0x40, 0x40), Fde(kFunction, 0x40)}),
                   kFunction, std::nullopt,
                   [](std::string& bytes, const test::BuiltCfi& built) {
                     SetFdeId(bytes, built.fdeAt[1], static_cast<uint32_t>(built.fdeAt[1] + 4 - built.fdeAt[0]));
                   }},
        // An FDE whose CIE does not read is passed over; the next one is still found.
        ReaderCase{"ABrokenEntryIsPassedOver", EhFrame({EhCie()}, {Fde(kFunction + 0x40, 0x40), Fde(kFunction, 0x40)}),
                   kFunction, kRange,
                   [](std::string& bytes, const test::BuiltCfi& built) { SetFdeId(bytes, built.fdeAt[0], 2); }},
        ReaderCase{"TheTerminatorEndsTheTable", EhFrame({EhCie()}, {Fde(kFunction + 0x40, 0x40), Fde(kFunction, 0x40)}),
                   kFunction, std::nullopt,
                   [](std::string& bytes, const test::BuiltCfi& built) { bytes.insert(built.fdeAt[1], Le(0, 4)); }},
        ReaderCase{"UnknownAugmentationWithoutLength", EhFrame({EhCie("xy", "")}, {Fde(kFunction, 0x40)}), kFunction,
                   std::nullopt},
        ReaderCase{"AugmentationTooLong", EhFrame({EhCie("zRRRRRRRRRRRRRRRR", "\x1b")}, {Fde(kFunction, 0x40)}),
                   kFunction, std::nullopt},
        ReaderCase{"AugmentationDataPastTheCie", EhFrame({EhCie()}, {Fde(kFunction, 0x40)}), kFunction, std::nullopt,
                   [](std::string& bytes, const test::BuiltCfi& built) {
                     bytes[built.cieAt[0] + 4 + 4 + 1 + 3 + 3] = 0x7F;  // the data's length
                   }},
        ReaderCase{"CieVersion2", DebugFrame({Version(2)}, {Fde(kFunction, 0x40, FdeAddress::kAbsolute4)}), kFunction,
                   std::nullopt},
        ReaderCase{"SegmentSelectors", DebugFrame({Version(4)}, {Fde(kFunction, 0x40, FdeAddress::kAbsolute4)}),
                   kFunction, std::nullopt,
                   [](std::string& bytes, const test::BuiltCfi& built) { bytes[built.cieAt[0] + 4 + 4 + 1 + 1 + 1] = 2; }},
        ReaderCase{"DataRelative", EhFrame({EhCie("zR", "\x3b")}, {Fde(kFunction, 0x40, FdeAddress::kUdata4)}), kFunction,
                   std::nullopt},
        ReaderCase{"TextRelative", EhFrame({EhCie("zR", "\x23")}, {Fde(kFunction, 0x40, FdeAddress::kUdata4)}), kFunction,
                   std::nullopt},
        ReaderCase{"IndirectAddress", EhFrame({EhCie("zR", "\x9b")}, {Fde(kFunction, 0x40)}), kFunction, std::nullopt},
        ReaderCase{"UnknownFormat", EhFrame({EhCie("zR", "\x07")}, {Fde(kFunction, 0x40, FdeAddress::kUdata4)}),
                   kFunction, std::nullopt},
        ReaderCase{"RangePastTheAddressSpace",
                   EhFrame({EhCie("zR", "\x03")}, {Fde(0xFFFFFFF0, 0x20, FdeAddress::kUdata4)}), 0xFFFFFFF8,
                   std::nullopt},
        ReaderCase{"FdeDataPastTheEntry", EhFrame({EhCie()}, {WithData(Fde(kFunction, 0x40), "")}), kFunction,
                   std::nullopt,
                   [](std::string& bytes, const test::BuiltCfi& built) { bytes[built.fdeAt[0] + 16] = 0x40; }}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(CfiReader, ReadsTheCieFieldsTheInstructionsNeed) {
  CiePlan cie = EhCie("zRS", "\x1b");
  cie.codeAlignment = 2;
  cie.dataAlignment = -8;
  cie.returnAddressColumn = 16;
  cie.instructions = "\x0c\x04\x04";
  FdePlan fde = Fde(kFunction, 0x40);
  fde.instructions = std::string("\x41\x0e\x08", 3);
  const test::BuiltCfi built = test::BuildCfi(EhFrame({cie}, {fde}));
  const CfiSection section{CfiFormat::kEhFrame, built.bytes, kSectionAddress, 4};
  const auto read = ReadFrameDescription(section, built.fdeAt[0]);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->cie.codeAlignment, 2u);
  EXPECT_EQ(read->cie.dataAlignment, -8);
  EXPECT_EQ(read->cie.returnAddressColumn, 16u);
  EXPECT_EQ(read->cie.pointerEncoding, 0x1B);
  EXPECT_TRUE(read->cie.signalFrame);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(read->cie.instructions.data()), read->cie.instructions.size()),
            "\x0c\x04\x04");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(read->instructions.data()), read->instructions.size()),
            std::string("\x41\x0e\x08", 3));
  // A CIE is not an FDE, nor the other way round.
  EXPECT_FALSE(ReadFrameDescription(section, built.cieAt[0]));
  EXPECT_FALSE(ReadCommonInformation(section, built.fdeAt[0]));
}

// Pointers in every format, and what they count from.
struct PointerCase {
  const char* name;
  uint8_t encoding;
  std::string bytes;  // at offset 4 of a section loaded at 0x1000
  std::optional<uint64_t> value;
  size_t length = 0;  // bytes read
};
void PrintTo(const PointerCase& c, std::ostream* out) { *out << c.name; }
class PointerEncodingTest : public ::testing::TestWithParam<PointerCase> {};

TEST_P(PointerEncodingTest, ReadsTheValueAndCountsFromItsBase) {
  const PointerCase& c = GetParam();
  const std::string bytes = std::string(4, '\0') + c.bytes;
  const CfiSection section{CfiFormat::kEhFrame, bytes, 0x1000, 4};
  uint64_t offset = 4;
  const auto value = ReadEncodedPointer(section, c.encoding, 4, offset, 0x2000);
  EXPECT_EQ(value, c.value);
  if (c.value) {
    EXPECT_EQ(offset, 4 + c.length);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Encodings, PointerEncodingTest,
    ::testing::Values(PointerCase{"Absolute", 0x00, Le(0x401000, 4), 0x401000, 4},
                      PointerCase{"Signed", 0x08, Le(0xFFFFFFFF, 4), 0xFFFFFFFF, 4},
                      PointerCase{"Uleb128", 0x01, "\x80\x01", 0x80, 2},
                      PointerCase{"Udata2", 0x02, Le(0xBEEF, 2), 0xBEEF, 2},
                      PointerCase{"Udata8", 0x04, Le(0x12345678, 8), 0x12345678, 8},
                      PointerCase{"Sleb128", 0x09, "\x7f", 0xFFFFFFFF, 1},
                      PointerCase{"Sdata2", 0x0A, Le(0xFFFE, 2), 0xFFFFFFFE, 2},
                      // -8 from the field's own address, 0x1004.
                      PointerCase{"PcRelativeSdata4", 0x1B, Le(0xFFFFFFF8, 4), 0xFFC, 4},
                      PointerCase{"PcRelativeWrapsAtFourBytes", 0x1B, Le(0xFFFFE000, 4), 0xFFFFF004, 4},
                      PointerCase{"FunctionRelative", 0x43, Le(0x10, 4), 0x2010, 4},
                      // Aligned to four bytes of address, already so at 0x1004.
                      PointerCase{"Aligned", 0x50, Le(0x401000, 4), 0x401000, 4},
                      PointerCase{"Omitted", 0xFF, Le(0, 4), std::nullopt},
                      PointerCase{"Indirect", 0x80, Le(0x401000, 4), std::nullopt},
                      PointerCase{"DataRelative", 0x30, Le(0x10, 4), std::nullopt},
                      PointerCase{"AlignedOfAnotherFormat", 0x53, Le(0x10, 4), std::nullopt},
                      PointerCase{"CutShort", 0x03, Le(0x10, 2), std::nullopt},
                      PointerCase{"Uleb128TooLong", 0x01, std::string(11, '\x80') + "\x01", std::nullopt}),
    [](const auto& row) { return std::string(row.param.name); });

// One pass over the section, however its entries are laid out: a table of many FDEs indexes them all.
TEST(CfiReader, IndexesEveryFdeOfALargeTable) {
  std::vector<FdePlan> fdes;
  for (uint64_t i = 0; i < 5000; ++i) fdes.push_back(Fde(kFunction + 0x10 * (4999 - i), 0x10));
  const test::BuiltCfi built = test::BuildCfi(EhFrame({EhCie()}, fdes));
  const CfiTable table = CfiTable::Index(CfiSection{CfiFormat::kEhFrame, built.bytes, kSectionAddress, 4});
  EXPECT_EQ(table.size(), 5000u);
  for (uint64_t i = 0; i < 5000; i += 499) {
    const auto fde = table.Find(kFunction + 0x10 * i + 0xF);
    ASSERT_TRUE(fde) << i;
    EXPECT_EQ(fde->begin, kFunction + 0x10 * i);
  }
}

}  // namespace
}  // namespace qora::collector::dwarf_cfi_table_test
