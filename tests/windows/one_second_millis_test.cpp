// The time unit as the agent reads it from its environment.
#include <gtest/gtest.h>
#include <windows.h>

#include "agent/win/one_second_millis.h"

namespace qora {
namespace {

TEST(OneSecondMillis, ReadsQoraQaOneSecondMillisThroughItsSixteenByteBuffer) {
  const struct {
    const char* value;  // null: unset
    uint32_t millis;
  } cases[] = {
      {nullptr, 1000},
      {"", 1000},
      {"250", 250},
      {"12x", 12},
      {" 250", 1000},
      {"000000000000042", 42},     // 15 characters: the most the buffer holds
      {"0000000000000042", 1000},  // 16 characters do not fit and are not read at all
      {"4294967296", 1000},
  };
  for (const auto& c : cases) {
    SetEnvironmentVariableA("QORA_QA_ONE_SECOND_MILLIS", c.value);
    EXPECT_EQ(OneSecondMillis(), c.millis) << (c.value == nullptr ? "unset" : c.value);
  }
  SetEnvironmentVariableA("QORA_QA_ONE_SECOND_MILLIS", nullptr);
}

}  // namespace
}  // namespace qora
