#include <gtest/gtest.h>

#include "client/client_event_name.h"

namespace qora {
namespace {

TEST(ClientEventName, JoinsPrefixAndProcessId) {
  EventNameText name;
  EXPECT_STREQ(BuildClientEventName(kCleanShutdownEventPrefix, 508, name), "QORA_clean_shutdown-508");
  EXPECT_STREQ(BuildClientEventName(kCaughtCrashEventPrefix, 508, name), "QORA_caught_crash-508");
  EXPECT_STREQ(BuildClientEventName(kLastChanceExceptionEventPrefix, 508, name), "QORA_last_chance_exception-508");
  EXPECT_STREQ(BuildClientEventName(kCleanShutdownEventPrefix, 0, name), "QORA_clean_shutdown-0");
  EXPECT_STREQ(BuildClientEventName(kLastChanceExceptionEventPrefix, 4294967295u, name),
               "QORA_last_chance_exception-4294967295");
}

}  // namespace
}  // namespace qora
