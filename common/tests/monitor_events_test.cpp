#include <gtest/gtest.h>

#include <cstring>

#include "common/protocol/monitor_events.h"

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

TEST(IsFinalEvent, TellsTheEventsThatEndARun) {
  const struct {
    const char* event;
    bool final;
  } cases[] = {
      {"monitor_clean", true},
      {"monitor_caught_crash", true},
      {"monitor_caught_last_chance_exception", true},
      {"monitor_error", true},
      {"monitor_disappeared", true},
      {"monitor_disappeared_killed_by_tm", true},
      {"monitor_disappeared_anything_else", true},
      {"monitor_start", false},
      {"monitor_ping", false},
      {"monitor_never_got_client_session_info", false},
      {"monitor_clean_", false},
      {"monitor_clea", false},
      {"monitor_disappeare", false},
      {"", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsFinalEvent(c.event, static_cast<uint32_t>(std::strlen(c.event))), c.final) << c.event;
  }
  // Only the given length counts: the bytes behind it are never read.
  EXPECT_TRUE(IsFinalEvent("monitor_cleanXYZ", 13));
  EXPECT_FALSE(IsFinalEvent("monitor_clean", 12));
}

}  // namespace
}  // namespace qora
