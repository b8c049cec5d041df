// Finding the call frame information in real PE files (the 32-bit unwind fixtures: a stripped image
// and the debug files objcopy made), within a budget, and refusing files whose headers do not read.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "common/symbols/byte_source.h"
#include "crash/dwarf_cfi_table.h"
#include "crash/pe_cfi_sections.h"

namespace qora::collector::pe_cfi_sections_test {
namespace {

const std::string kFixtures = QORA_COLLECTOR_FIXTURES;
constexpr uint64_t kInner = 0x4015B0;  // unwind_x86_*.functions

std::string Fixture(const std::string& name) {
  std::ifstream in(kFixtures + "/" + name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::optional<PeCfi> Read(const std::string& bytes, uint64_t budget = kMaxCfiSectionBytes) {
  return ReadPeCfi(symbols::MemoryBytes(bytes.data(), bytes.size()), budget);
}

std::vector<CfiFormat> Formats(const PeCfi& cfi) {
  std::vector<CfiFormat> formats;
  for (const PeCfiSection& section : cfi.sections) formats.push_back(section.format);
  return formats;
}

// Whether the file's call frame information has an FDE for Inner.
bool DescribesInner(const PeCfi& cfi) {
  for (size_t i = 0; i < cfi.sections.size(); ++i) {
    if (CfiTable::Index(cfi.View(i)).Find(kInner)) return true;
  }
  return false;
}

TEST(PeCfiSections, AnImageKeepsItsEhFrameAndADebugFileItsDebugFrame) {
  for (const char* build : {"unwind_x86_eh", "unwind_x86_df"}) {
    SCOPED_TRACE(build);
    const std::string name = build;
    const auto image = Read(Fixture(name + ".exe"));
    ASSERT_TRUE(image);
    EXPECT_EQ(image->machine, kMachineI386);
    EXPECT_EQ(image->imageBase, 0x400000u);
    EXPECT_EQ(image->addressSize, 4u);
    EXPECT_EQ(Formats(*image), std::vector<CfiFormat>{CfiFormat::kEhFrame});
    const auto debug = Read(Fixture(name + ".exe.debug"));
    ASSERT_TRUE(debug);
    EXPECT_EQ(debug->timeStamp, image->timeStamp);
    const bool inImage = name == "unwind_x86_eh";
    // objcopy keeps the image's .eh_frame in the debug file as a header without bytes.
    EXPECT_EQ(Formats(*debug), inImage ? std::vector<CfiFormat>{} : std::vector<CfiFormat>{CfiFormat::kDebugFrame});
    EXPECT_EQ(DescribesInner(*image), inImage);
    EXPECT_EQ(DescribesInner(*debug), !inImage);
  }
}

TEST(PeCfiSections, ASectionPastTheBudgetIsLeftOut) {
  const std::string image = Fixture("unwind_x86_eh.exe");
  const auto whole = Read(image);
  ASSERT_TRUE(whole && whole->sections.size() == 1);
  const uint64_t size = whole->sections[0].bytes.size();
  EXPECT_EQ(Read(image, size)->sections.size(), 1u);
  EXPECT_TRUE(Read(image, size - 1)->sections.empty());
}

TEST(PeCfiSections, ReadsA64BitImagesBase) {
  const auto image = Read(Fixture("unwind_x64.exe"));
  ASSERT_TRUE(image);
  EXPECT_EQ(image->machine, 0x8664);
  EXPECT_EQ(image->imageBase, 0x140000000u);
  EXPECT_EQ(image->addressSize, 8u);
}

struct SpoiledCase {
  const char* name;
  std::function<void(std::string&, uint32_t peAt)> spoil;
  bool reads;  // the headers still read, without call frame information
};
void PrintTo(const SpoiledCase& c, std::ostream* out) { *out << c.name; }
class SpoiledPeTest : public ::testing::TestWithParam<SpoiledCase> {};

void Put32(std::string& bytes, size_t at, uint32_t value) {
  for (size_t i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}
uint32_t Get16(const std::string& bytes, size_t at) {
  return static_cast<uint32_t>(static_cast<uint8_t>(bytes[at]) | (static_cast<uint8_t>(bytes[at + 1]) << 8));
}
// The offset of the section table.
size_t SectionTable(const std::string& bytes, uint32_t peAt) { return peAt + 24 + Get16(bytes, peAt + 20); }

TEST_P(SpoiledPeTest, GivesNoneOrNoSections) {
  std::string image = Fixture("unwind_x86_eh.exe");
  ASSERT_GT(image.size(), 0x40u);
  uint32_t peAt = 0;
  for (size_t i = 0; i < 4; ++i) peAt |= static_cast<uint32_t>(static_cast<uint8_t>(image[0x3C + i])) << (8 * i);
  GetParam().spoil(image, peAt);
  const auto read = Read(image);
  ASSERT_EQ(read.has_value(), GetParam().reads);
  if (read) {
    EXPECT_TRUE(read->sections.empty());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Headers, SpoiledPeTest,
    ::testing::Values(SpoiledCase{"NotMz", [](std::string& b, uint32_t) { b[0] = 'X'; }, false},
                      SpoiledCase{"PeHeaderPastTheEnd", [](std::string& b, uint32_t) { Put32(b, 0x3C, 0x7FFFFFF0); },
                                  false},
                      SpoiledCase{"NoPeSignature", [](std::string& b, uint32_t pe) { b[pe] = 'X'; }, false},
                      SpoiledCase{"TooManySections", [](std::string& b, uint32_t pe) { b[pe + 6] = 97; }, false},
                      SpoiledCase{"UnknownOptionalHeader", [](std::string& b, uint32_t pe) { b[pe + 24] = 0x0C; },
                                  false},
                      SpoiledCase{"SectionTableCut",
                                  [](std::string& b, uint32_t pe) { b.resize(SectionTable(b, pe) + 20); }, false},
                      // The long names are in the string table, which now lies past the file's end.
                      SpoiledCase{"StringTablePastTheEnd",
                                  [](std::string& b, uint32_t pe) { Put32(b, pe + 12, 0x7FFFFFF0); }, true},
                      SpoiledCase{"SectionBytesPastTheEnd",
                                  [](std::string& b, uint32_t pe) {
                                    for (uint32_t i = 0; i < Get16(b, pe + 6); ++i) {
                                      Put32(b, SectionTable(b, pe) + 40 * i + 20, 0x7FFFFFF0);
                                    }
                                  },
                                  true}),
    [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace qora::collector::pe_cfi_sections_test
