#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "events/run_merge.h"
#include "events/utc_time.h"

namespace qora::collector {
namespace {

struct Arrival {
  std::string event;
  std::string extra;
  EventMark mark;
};

RunRow Merged(const std::vector<Arrival>& arrivals, const std::string& csid = "731") {
  RunRow run;
  run.cid = "52";
  run.csid = csid;
  for (const Arrival& arrival : arrivals) MergeEvent(run, arrival.event, arrival.extra, arrival.mark);
  return run;
}

TEST(RunMerge, AnyOrderOfArrivalGivesTheSameRun) {
  // Two final events at the same millisecond, from two collectors: the record id decides.
  std::vector<Arrival> arrivals = {
      {"monitor_start", "4.2.1.907", {1000, 7, 1}},
      {"monitor_ping", "", {2000, 7, 2}},
      {"monitor_caught_crash", "", {3000, 9, 5}},
      {"monitor_clean", "", {3000, 8, 1}},
      {"monitor_caught_crash", "", {4000, 7, 3}},
      {"monitor_start", "4.2.1.908", {1000, 9, 1}},
  };
  std::sort(arrivals.begin(), arrivals.end(), [](const Arrival& a, const Arrival& b) { return a.mark < b.mark; });
  const RunRow expected = Merged(arrivals);
  EXPECT_EQ(expected.outcome, "monitor_clean");
  EXPECT_EQ(expected.release, "4.2.1.907");
  EXPECT_EQ(expected.firstAtMs, 1000);
  EXPECT_EQ(expected.lastAtMs, 4000);
  EXPECT_EQ(expected.events, 6);
  do {
    const RunRow run = Merged(arrivals);
    EXPECT_EQ(run.outcome, expected.outcome);
    EXPECT_EQ(run.release, expected.release);
    EXPECT_EQ(run.firstAtMs, expected.firstAtMs);
    EXPECT_EQ(run.lastAtMs, expected.lastAtMs);
    EXPECT_EQ(run.events, expected.events);
  } while (std::next_permutation(arrivals.begin(), arrivals.end(),
                                 [](const Arrival& a, const Arrival& b) { return a.mark < b.mark; }));
}

TEST(RunMerge, StateAndPlaceFollowTheRules) {
  const int64_t day = *ParseUtc("2026-03-01");
  EXPECT_FALSE(PlaceOf(RunRow{}));
  EXPECT_EQ(RunState(Merged({{"monitor_start", "", {day + 5, 1, 1}}})), kOpenState);
  EXPECT_EQ(RunState(Merged({{"monitor_never_got_client_session_info", "", {day, 1, 1}}}, "0")), kNeverGotState);
  // A never-got report cannot come with a session id: such a run is open.
  EXPECT_EQ(RunState(Merged({{"monitor_never_got_client_session_info", "", {day, 1, 1}}}, "731")), kOpenState);
  EXPECT_EQ(RunState(Merged({{"monitor_start", "", {day, 1, 1}}}, "")), kPlainState);
  EXPECT_EQ(RunState(Merged({{"monitor_disappeared", "", {day, 1, 1}}}, "0")), "monitor_disappeared");
  // An earlier event that arrives later moves the run to its day.
  RunRow run = Merged({{"monitor_clean", "", {day + kDayMs + 5, 1, 2}}});
  EXPECT_EQ(PlaceOf(run)->dayStartMs, day + kDayMs);
  MergeEvent(run, "monitor_start", "", {day + 5, 1, 1});
  EXPECT_EQ(PlaceOf(run)->dayStartMs, day);
  EXPECT_EQ(PlaceOf(run)->state, "monitor_clean");
  // A value that is no release is not kept as one.
  EXPECT_EQ(Merged({{"monitor_start", "4.2-beta", {day, 1, 1}}}).release, "");
}

}  // namespace
}  // namespace qora::collector
