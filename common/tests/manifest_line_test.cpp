#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "common/manifest/manifest_line.h"

namespace qora {
namespace {

TEST(SplitManifestLine, SplitsAtTheFirstSpaceOnly) {
  const struct {
    const char* line;
    const char* crcStr;
    const char* path;
  } cases[] = {
      {"3421780262 one.txt", "3421780262", "one.txt"},
      {"123 dir with spaces\\file name.txt", "123", "dir with spaces\\file name.txt"},
      {"123  leading space kept", "123", " leading space kept"},
      {"123 trailing space kept ", "123", "trailing space kept "},
      {"123\tone.txt", "123\tone.txt", ""},
      {"no-space-at-all", "no-space-at-all", ""},
      {" 123 one.txt", "", "123 one.txt"},
      {"123 ", "123", ""},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    ManifestFieldText crcStr;
    ManifestFieldText path;
    std::strcpy(path.chars, "left over from the line before");
    SplitManifestLine(c.line, crcStr, path);
    EXPECT_STREQ(crcStr.chars, c.crcStr) << c.line;
    EXPECT_STREQ(path.chars, c.path) << c.line;
  }
}

TEST(SplitManifestLine, FullLengthLineFitsBothFields) {
  const std::string line = std::string(10, '1') + " " + std::string(249, 'p');
  ManifestFieldText crcStr;
  ManifestFieldText path;
  SplitManifestLine(line.c_str(), crcStr, path);
  EXPECT_EQ(std::string(crcStr.chars), std::string(10, '1'));
  EXPECT_EQ(std::string(path.chars), std::string(249, 'p'));
  const std::string noSpace(260, '7');
  SplitManifestLine(noSpace.c_str(), crcStr, path);
  EXPECT_EQ(std::string(crcStr.chars), noSpace);
}

TEST(ParseCrcValue, TakesLeadingDigitsModulo2To32) {
  const struct {
    const char* crcStr;
    uint32_t value;
  } cases[] = {
      {"00123", 123},           {"123abc", 123}, {"abc", 0},          {"4294967295", 4294967295u},
      {"4294967296", 0},        {"4294967297", 1}, {"", 0},           {"-5", 0},
      {"3421780262", 3421780262u}, {"12345678901234567890", static_cast<uint32_t>(12345678901234567890ull)},
      {"0x1F", 0},              {" 7", 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ParseCrcValue(c.crcStr), c.value) << c.crcStr;
  }
}

}  // namespace
}  // namespace qora
