#include <gtest/gtest.h>

#include "client/disappearance.h"

namespace qora {
namespace {

TEST(DisappearanceName, NamesEachKnownExitCode) {
  const struct {
    uint32_t exitCode;
    const char* name;
  } cases[] = {
      {0, "monitor_disappeared_clean_shutdown"},
      {1, "monitor_disappeared_killed_by_tm"},
      {259, "monitor_disappeared_still_running"},
      {726069, "monitor_disappeared_out_of_memory"},
      {0xC0000409, "monitor_disappeared_stack_buffer_overrun"},
      {0x40010004, "monitor_disappeared_ui_unresponsive"},
      {0x30000001, "monitor_disappeared_ui_unresponsive"},
      {2, "monitor_disappeared"},
      {3, "monitor_disappeared"},
      {0xC0000005, "monitor_disappeared"},
      {4294967295u, "monitor_disappeared"},
  };
  for (const auto& c : cases) {
    EXPECT_STREQ(DisappearanceName(c.exitCode), c.name) << c.exitCode;
  }
  EXPECT_STREQ(kDisappearedNoProcessHandle, "monitor_disappeared_no_process_handle");
}

}  // namespace
}  // namespace qora
