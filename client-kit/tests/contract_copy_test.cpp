// The client kit keeps its own copy of the names it shares with the agent, so that it stands alone. Here
// the copy meets the agent's: the same event prefixes, session file and id limit, and event names made
// the same way.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>

#include "common/protocol/client_contract.h"
#include "common/protocol/crash_contract.h"
#include "common/protocol/monitor_contract.h"
#include "common/text/format_decimal.h"
#include "kit_names.h"

namespace qora::test {
namespace {

// A 16-bit text of the agent's and a wide text of the kit's, compared character by character: natively
// the two have different types.
template <typename Wide>
std::u16string AsUtf16(const Wide* text) {
  std::u16string out;
  for (; *text != 0; ++text) out.push_back(static_cast<char16_t>(*text));
  return out;
}

TEST(ClientKitCopy, HoldsTheAgentsNames) {
  EXPECT_STREQ(kit::kCleanShutdownEventPrefix, kCleanShutdownEventPrefix);
  EXPECT_STREQ(kit::kCaughtCrashEventPrefix, kCaughtCrashEventPrefix);
  EXPECT_STREQ(kit::kLastChanceExceptionEventPrefix, kLastChanceExceptionEventPrefix);
  EXPECT_EQ(AsUtf16(kit::kSessionFileBelowAppData), AsUtf16(kSessionFileBelowAppData));
  EXPECT_EQ(kit::kLongestId, kLongestId);
}

TEST(ClientKitCopy, HoldsTheCrashHandshakeAsTheAgentReadsIt) {
  EXPECT_STREQ(kit::kCrashInfoBlockPrefix, kCrashInfoBlockPrefix);
  EXPECT_STREQ(kit::kDumpTakenEventPrefix, kDumpTakenEventPrefix);
  EXPECT_EQ(kit::kCrashInfoBlockBytes, kCrashInfoBlockBytes);
  EXPECT_EQ(kit::kDumpTakenWaitMillis, kDumpTakenWaitMillis);
  EXPECT_EQ(offsetof(kit::CrashInfoBlock, threadId), offsetof(CrashInfoBlock, threadId));
  EXPECT_EQ(offsetof(kit::CrashInfoBlock, reserved), offsetof(CrashInfoBlock, reserved));
  EXPECT_EQ(offsetof(kit::CrashInfoBlock, exceptionPointers), offsetof(CrashInfoBlock, exceptionPointers));
  // Both names fit the kit's name buffer with the longest process id.
  for (const char* prefix : {kCrashInfoBlockPrefix, kDumpTakenEventPrefix}) {
    char name[kit::kEventNameCapacity];
    kit::BuildEventName(prefix, 4294967295u, name);
    EXPECT_EQ(std::string(name), std::string(prefix) + "-4294967295");
  }
}

TEST(ClientKitCopy, MakesEventNamesAndDecimalsAsTheAgentDoes) {
  for (const uint32_t processId : {0u, 7u, 10u, 508u, 65535u, 4294967295u}) {
    DecimalText agentDigits;
    const std::string digits = FormatDecimal(processId, agentDigits);
    char kitDigits[kit::kDecimalCapacity];
    EXPECT_EQ(kit::FormatDecimal(processId, kitDigits), digits.size());
    EXPECT_EQ(std::string(kitDigits), digits);
    wchar_t kitWideDigits[kit::kDecimalCapacity];
    kit::FormatDecimal(processId, kitWideDigits);
    EXPECT_EQ(AsUtf16(kitWideDigits), AsUtf16(digits.c_str()));

    for (const char* prefix : {kCleanShutdownEventPrefix, kCaughtCrashEventPrefix, kLastChanceExceptionEventPrefix}) {
      char name[kit::kEventNameCapacity];
      kit::BuildEventName(prefix, processId, name);
      EXPECT_EQ(std::string(name), std::string(prefix) + "-" + digits);
    }
  }
}

}  // namespace
}  // namespace qora::test
