// The symbol readers against real builds (common/tests/fixtures/symbols, made by make-symbol-fixtures;
// the expected ids are those LLVM's own readers print, in ids.txt there), and against broken copies.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "common/symbols/pdb_reader.h"
#include "common/symbols/pe_reader.h"
#include "common/symbols/symbol_file.h"
#include "common/symbols/symbol_ids.h"

namespace qora::symbols {
namespace {

std::vector<uint8_t> Fixture(const std::string& name) {
  std::ifstream in(std::string(QORA_SYMBOL_FIXTURES) + "/" + name, std::ios::binary);
  EXPECT_TRUE(in) << name;
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

SymbolFileReading Identify(const std::vector<uint8_t>& bytes) {
  return IdentifySymbolFile(MemoryBytes(bytes.data(), bytes.size()));
}

void PutU32(std::vector<uint8_t>& bytes, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes.at(at + static_cast<size_t>(i)) = static_cast<uint8_t>(value >> (8 * i));
}

struct FixtureCase {
  const char* file;
  SymbolFileKind kind;
  const char* codeId;     // "" when not a PE
  const char* storeId;    // "" when the file alone does not give it
  const char* pdbName;    // "-" when there is no CodeView record
  const char* debugLink;  // "" when there is none
  uint32_t debugLinkCrc;
  uint16_t machine;       // x64 0x8664, x86 0x14C
};

TEST(SymbolReaders, ReadTheIdsOfRealBuilds) {
  const FixtureCase cases[] = {
      {"clang/sample.exe", SymbolFileKind::kPeImage, "6B25392D3000", "6B25392D3000", "sample.pdb", "", 0, 0x8664},
      {"clang/sample.pdb", SymbolFileKind::kPdb, "", "35E29676E9CCD1B14C4C44205044422E1", "-", "", 0, 0},
      {"mingw/sample.exe", SymbolFileKind::kPeImage, "6B25392E7000", "6B25392E7000", "-", "sample.exe.debug",
       0x703EA173, 0x8664},
      {"mingw/sample.exe.debug", SymbolFileKind::kDwarfDebugFile, "6B25392Ec000", "", "-", "", 0, 0x8664},
      {"buildid/sample.exe", SymbolFileKind::kPeImage, "6B25392E8000", "6B25392E8000", "", "sample.exe.debug",
       0x48808E7E, 0x8664},
      {"buildid/sample.exe.debug", SymbolFileKind::kDwarfDebugFile, "6B25392Ed000",
       "E23FDFA0C157B784D6A0AD71DFC98BB91", "", "", 0, 0x8664},
      {"mingw32/sample.exe", SymbolFileKind::kPeImage, "6B253DD66000", "6B253DD66000", "-", "sample.exe.debug",
       0x94675C56, 0x14C},
      {"mingw32/sample.exe.debug", SymbolFileKind::kDwarfDebugFile, "6B253DD6a000", "", "-", "", 0, 0x14C},
  };
  for (const FixtureCase& c : cases) {
    SCOPED_TRACE(c.file);
    const SymbolFileReading reading = Identify(Fixture(c.file));
    ASSERT_TRUE(reading.file) << reading.error;
    const SymbolFile& file = *reading.file;
    EXPECT_EQ(file.kind, c.kind);
    EXPECT_EQ(file.StoreId().value_or(""), c.storeId);
    if (file.pe) {
      EXPECT_EQ(file.pe->CodeId(), c.codeId);
      EXPECT_EQ(file.pe->machine, c.machine);
      EXPECT_EQ(file.pe->codeView ? file.pe->codeView->pdbName : "-", c.pdbName);
      EXPECT_EQ(file.pe->debugLink ? file.pe->debugLink->fileName : "", c.debugLink);
      EXPECT_EQ(file.pe->debugLink ? file.pe->debugLink->crc32 : 0, c.debugLinkCrc);
    }
  }
}

TEST(SymbolReaders, PdbMatchesTheCodeViewRecordOfItsImage) {
  const auto image = Identify(Fixture("clang/sample.exe"));
  const auto pdb = Identify(Fixture("clang/sample.pdb"));
  ASSERT_TRUE(image.file && image.file->pe->codeView && pdb.file);
  EXPECT_EQ(DebugId(image.file->pe->codeView->guid, image.file->pe->codeView->age), pdb.file->pdb->DebugId());
  EXPECT_EQ(pdb.file->pdb->infoAge, 1u);
}

TEST(SymbolReaders, DebugFileFitsInItsStrippedImage) {
  const auto image = Identify(Fixture("mingw/sample.exe"));
  const auto debug = Identify(Fixture("mingw/sample.exe.debug"));
  ASSERT_TRUE(image.file && debug.file);
  // objcopy keeps the time stamp but not the stripped image's size: the debug file's mapped sections
  // must lie inside it.
  EXPECT_EQ(debug.file->pe->timeDateStamp, image.file->pe->timeDateStamp);
  EXPECT_NE(debug.file->pe->sizeOfImage, image.file->pe->sizeOfImage);
  EXPECT_LE(debug.file->pe->mappedEnd, image.file->pe->sizeOfImage);
  EXPECT_TRUE(debug.file->pe->hasDwarf);
}

// Every prefix of every fixture: the sanitizers watch the reads; a PDB cut short never yields an
// identity, since its blocks lie past the end.
TEST(SymbolReaders, TruncatedFilesAreRefusedOrReadWithinTheirBytes) {
  for (const char* name :
       {"clang/sample.exe", "clang/sample.pdb", "mingw/sample.exe", "buildid/sample.exe.debug", "mingw32/sample.exe"}) {
    const std::vector<uint8_t> whole = Fixture(name);
    for (size_t length = 0; length < whole.size(); length += length < 1024 ? 1 : 97) {
      const std::vector<uint8_t> prefix(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(length));
      const SymbolFileReading reading = Identify(prefix);
      if (std::strstr(name, ".pdb")) {
        EXPECT_FALSE(reading.file) << name << " cut to " << length;
      }
      if (!reading.file) {
        EXPECT_FALSE(reading.error.empty());
      }
    }
  }
}

TEST(SymbolReaders, HostileFieldsAreRefused) {
  struct Damage {
    const char* what;
    const char* file;
    size_t at;
    uint32_t value;
    const char* error;
  };
  const std::vector<uint8_t> pe = Fixture("clang/sample.exe");
  uint32_t peOffset = 0;
  std::memcpy(&peOffset, pe.data() + 0x3C, 4);
  const Damage damages[] = {
      {"PE header past the end", "clang/sample.exe", 0x3C, 0xFFFFFFF0, "not a PE file (no PE signature)"},
      {"section count past the loader's", "clang/sample.exe", peOffset + 6, 0x0000FFFF, "too many sections"},
      {"block size not a power of two", "clang/sample.pdb", 32, 4000, "PDB block size invalid"},
      {"more blocks than bytes", "clang/sample.pdb", 40, 0x7FFFFFFF, "PDB shorter than its blocks"},
      {"block map past the blocks", "clang/sample.pdb", 52, 1000, "PDB block map out of range"},
      {"directory larger than one block lists", "clang/sample.pdb", 44, 0x7FFFFFFF, "PDB directory size invalid"},
  };
  for (const Damage& damage : damages) {
    SCOPED_TRACE(damage.what);
    std::vector<uint8_t> bytes = Fixture(damage.file);
    if (damage.at == peOffset + 6) {
      bytes.at(damage.at) = 0xFF;
      bytes.at(damage.at + 1) = 0xFF;
    } else {
      PutU32(bytes, damage.at, damage.value);
    }
    const SymbolFileReading reading = Identify(bytes);
    EXPECT_FALSE(reading.file);
    EXPECT_EQ(reading.error, damage.error);
  }
}

TEST(SymbolReaders, AStreamCountPastTheDirectoryIsRefused) {
  std::vector<uint8_t> pdb = Fixture("clang/sample.pdb");
  uint32_t blockSize = 0, blockMap = 0, directoryBlock = 0;
  std::memcpy(&blockSize, pdb.data() + 32, 4);
  std::memcpy(&blockMap, pdb.data() + 52, 4);
  std::memcpy(&directoryBlock, pdb.data() + size_t{blockMap} * blockSize, 4);
  PutU32(pdb, size_t{directoryBlock} * blockSize, 0x40000000);
  EXPECT_EQ(Identify(pdb).error, "PDB stream count out of range");
}

TEST(SymbolIds, FormatAndParse) {
  // A deterministic build's time stamp can start with a zero digit: it stays eight digits wide.
  EXPECT_EQ(CodeId(0x0D9F641E, 0x599000), "0D9F641E599000");
  Guid guid{};
  for (size_t i = 0; i < guid.size(); ++i) guid[i] = static_cast<uint8_t>(i);
  EXPECT_EQ(DebugId(guid, 0x1A), "030201000504070608090A0B0C0D0E0F1A");

  const auto code = ParseCodeId("0d9f641e599000");
  ASSERT_TRUE(code);
  EXPECT_EQ(code->timeDateStamp, 0x0D9F641Eu);
  EXPECT_EQ(code->sizeOfImage, 0x599000u);
  const auto debug = ParseDebugId("030201000504070608090a0b0c0d0e0f1a");
  ASSERT_TRUE(debug);
  EXPECT_EQ(debug->guid, guid);
  EXPECT_EQ(debug->age, 0x1Au);

  for (const char* bad : {"", "0D9F641E", "0D9F641E0599000", "0D9F641E59900G", "0D9F641E5990000000",
                          "0D9F641E-599000"}) {
    EXPECT_FALSE(ParseCodeId(bad)) << bad;
  }
  for (const char* bad : {"03020100050407060809", "03020100050407060809X A0B0C0D0E0F1A",
                          "03020100050407060809 A0B0C0D0E0F01", "03020100050407060809 A0B0C0D0E0F123456789"}) {
    EXPECT_FALSE(ParseDebugId(bad)) << bad;
  }
}

}  // namespace
}  // namespace qora::symbols
