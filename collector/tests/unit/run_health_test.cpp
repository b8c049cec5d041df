#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "events/daily_health.h"
#include "events/run_health.h"
#include "events/utc_time.h"

namespace qora::collector {
namespace {

StoredEvent At(int64_t ms, const std::string& cid, const std::string& csid, const std::string& event) {
  return StoredEvent{ms, "127.0.0.1", cid, csid, event};
}

TEST(RunHealth, FinalEventsAreTheOutcomesTheAgentSends) {
  for (const char* name : {"monitor_clean", "monitor_caught_crash", "monitor_caught_last_chance_exception",
                           "monitor_error", "monitor_disappeared", "monitor_disappeared_killed_by_tm",
                           "monitor_disappeared_no_process_handle"}) {
    EXPECT_TRUE(IsFinalEvent(name)) << name;
  }
  for (const char* name : {"monitor_start", "monitor_ping", "monitor_never_got_client_session_info", "monitor_cleanx",
                           "monitor_disappearing"}) {
    EXPECT_FALSE(IsFinalEvent(name)) << name;
  }
}

TEST(RunHealth, SummarizesRunsByTheirFirstFinalEvent) {
  const std::vector<StoredEvent> events = {
      At(1, "52", "731", "monitor_start"),
      At(2, "52", "731", "monitor_ping"),
      At(3, "52", "732", "monitor_start"),
      At(4, "52", "731", "monitor_caught_crash"),
      At(5, "52", "731", "monitor_caught_crash"),  // a retry that also got through
      At(6, "52", "731", "monitor_clean"),         // a later final event does not change the outcome
      At(7, "52", "732", "monitor_clean"),
      At(8, "53", "731", "monitor_start"),        // same session id, other client: another run, still open
      At(9, "0", "0", "monitor_never_got_client_session_info"),
      At(10, "0", "0", "monitor_never_got_client_session_info"),
      At(11, "0", "0", "monitor_disappeared_clean_shutdown"),  // ended before its ids came
      At(12, "731", "", "monitor_disappeared_clean_shutdown"),
      At(13, "731", "", "monitor_disappeared_clean_shutdown"),  // no session id: a run of its own
  };
  const std::vector<qora::collector::Run> runs = GroupRuns(events);
  ASSERT_EQ(runs.size(), 8u);
  EXPECT_EQ(runs[0].outcome, "monitor_caught_crash");
  EXPECT_EQ(runs[0].firstAtMs, 1);
  const HealthSummary summary = Summarize(runs);
  EXPECT_EQ(summary.runs, 8);
  EXPECT_EQ(summary.open, 1);
  EXPECT_EQ(summary.neverGotSession, 2);
  EXPECT_EQ(summary.outcomes, (std::map<std::string, int64_t>{{"monitor_caught_crash", 1},
                                                              {"monitor_clean", 1},
                                                              {"monitor_disappeared_clean_shutdown", 3}}));
  ASSERT_TRUE(summary.crashFreeRate);
  EXPECT_DOUBLE_EQ(*summary.crashFreeRate, 1.0 / 5.0);
}

TEST(RunHealth, NoRateWithoutOutcomes) {
  const HealthSummary none = Summarize(GroupRuns({}));
  EXPECT_EQ(none.runs, 0);
  EXPECT_FALSE(none.crashFreeRate);
  const HealthSummary openOnly = Summarize(GroupRuns({At(1, "1", "2", "monitor_start")}));
  EXPECT_EQ(openOnly.open, 1);
  EXPECT_FALSE(openOnly.crashFreeRate);
}

TEST(DailyHealth, CountsEachRunOnTheDayItBeganWithGapsKept) {
  const int64_t day1 = *ParseUtc("2026-03-01T23:59:59.999Z");
  const int64_t day3 = *ParseUtc("2026-03-03T00:00:00Z");
  const std::vector<qora::collector::Run> runs = GroupRuns({
      At(day1, "1", "10", "monitor_start"),
      At(day3, "1", "10", "monitor_clean"),  // ended two days later: still day 1's run
      At(day1, "1", "11", "monitor_caught_crash"),
      At(day3, "1", "12", "monitor_start"),
  });
  const std::vector<DayHealth> days = HealthByDay(runs);
  ASSERT_EQ(days.size(), 3u);
  EXPECT_EQ(FormatUtcDay(days[0].dayStartMs), "2026-03-01");
  EXPECT_EQ(days[0].outcomes.at("monitor_clean"), 1);
  EXPECT_EQ(days[0].outcomes.at("monitor_caught_crash"), 1);
  EXPECT_DOUBLE_EQ(*days[0].crashFreeRate, 0.5);
  EXPECT_TRUE(days[1].outcomes.empty());
  EXPECT_FALSE(days[1].crashFreeRate);
  EXPECT_EQ(days[2].open, 1);
}

TEST(UtcTime, ReadsAndWritesIso8601) {
  EXPECT_EQ(ParseUtc("1970-01-01"), 0);
  EXPECT_EQ(ParseUtc("1970-01-02T00:00:01.5Z"), 86401500);
  EXPECT_EQ(ParseUtc("2026-12-16T18:03+00:00"), ParseUtc("2026-12-16T18:03:00.000Z"));
  EXPECT_EQ(FormatUtc(*ParseUtc("2024-02-29T23:59:59.123Z")), "2024-02-29T23:59:59.123Z");
  EXPECT_EQ(FormatUtc(-1), "1969-12-31T23:59:59.999Z");
  for (const char* bad : {"", "2026", "2026-13-01", "2026-12-16T25:00", "2026-12-16T18:03+01:00", "2026-12-16Tx",
                          "2026-12-16T18:03:00.", "yesterday"}) {
    EXPECT_FALSE(ParseUtc(bad)) << bad;
  }
}

}  // namespace
}  // namespace qora::collector
