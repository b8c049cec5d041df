#include <gtest/gtest.h>

#include "agent/time_unit.h"

namespace qora {
namespace {

TEST(ParseTimeUnit, ReadsTheLeadingDigitsOrFallsBackTo1000) {
  const struct {
    const char* value;
    uint32_t millis;
  } cases[] = {
      {"", 1000},          {"0", 1000},          {"000", 1000},         {"abc", 1000},
      {"-5", 1000},        {" 250", 1000},       {"+250", 1000},        {"250", 250},
      {"12x", 12},         {"007", 7},           {"1", 1},              {"4294967295", 4294967295u},
      {"4294967296", 1000}, {"99999999999", 1000}, {"000000000000042", 42},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ParseTimeUnit(c.value), c.millis) << '"' << c.value << '"';
  }
}

}  // namespace
}  // namespace qora
