#include <gtest/gtest.h>

#include <string>

#include "reporting/client_version.h"

namespace qora {
namespace {

TEST(FormatFileVersion, IsFourDecimalNumbersJoinedByDots) {
  const struct {
    uint32_t most;
    uint32_t least;
    const char* expected;
  } cases[] = {
      {0x00040002, 0x0001038B, "4.2.1.907"},
      {0, 0, "0.0.0.0"},
      {0x00010000, 0, "1.0.0.0"},
      {0xFFFFFFFF, 0xFFFFFFFF, "65535.65535.65535.65535"},  // the longest: it fits whole
      {0x000A0000, 0x0000000A, "10.0.0.10"},
  };
  for (const auto& c : cases) {
    ClientVersionText version;
    EXPECT_EQ(std::string(FormatFileVersion(c.most, c.least, version)), c.expected);
  }
}

}  // namespace
}  // namespace qora
