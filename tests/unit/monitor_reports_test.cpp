// The pings of the watch loop and the final report's retries, through the scripted platform.
#include <gtest/gtest.h>

#include <algorithm>

#include "agent/run_client.h"
#include "reporting/monitor_reports.h"
#include "unit/fake_platform.h"

namespace qora::test {
namespace {

Calls Ping(bool sent) {
  return {Logged("731"), Logged("\n"), Logged("52"), Logged("\n"), Submitted("731", "52", "monitor_ping", sent)};
}

Calls QuietPolls(size_t count) { return Repeat(count, {Slept(10), Polled(ClientStatus::StillRunning)}); }

// The calls of a run after its start report, when the client stays quiet for `quietPolls` polls and
// then shuts down cleanly.
Calls WatchOf(FakePlatform& fake, size_t quietPolls) {
  fake.sessionFiles = {kIds};
  fake.polls.assign(quietPolls, ClientStatus::StillRunning);
  fake.polls.push_back(ClientStatus::CleanShutdown);
  RunClient(fake.table());
  const Calls& calls = fake.calls;
  const auto start = std::find(calls.begin(), calls.end(), Submitted("731", "52", "monitor_start", true));
  return start == calls.end() ? Calls{"no start report"} : Calls(start + 1, calls.end());
}

TEST(Pings, FollowEvery300thQuietPollAndCountAfreshAfterEach) {
  const Calls end = {Slept(10), Polled(ClientStatus::CleanShutdown), Submitted("731", "52", "monitor_clean", true)};
  const struct {
    size_t quietPolls;
    Calls calls;
  } cases[] = {
      {0, end},
      {299, QuietPolls(299) + end},
      {300, QuietPolls(300) + Ping(true) + end},
      {301, QuietPolls(300) + Ping(true) + QuietPolls(1) + end},
      {599, QuietPolls(300) + Ping(true) + QuietPolls(299) + end},
      {600, QuietPolls(300) + Ping(true) + QuietPolls(300) + Ping(true) + end},
      {1000, Repeat(3, QuietPolls(300) + Ping(true)) + QuietPolls(100) + end},
  };
  for (const auto& c : cases) {
    FakePlatform fake;
    EXPECT_TRUE(SameCalls(WatchOf(fake, c.quietPolls), c.calls)) << c.quietPolls << " quiet polls";
  }
}

TEST(Pings, ThatFailAreNeitherRetriedNorReported) {
  FakePlatform fake;
  fake.sends = {true, false, false};  // the start report, then both pings
  EXPECT_TRUE(SameCalls(WatchOf(fake, 600), QuietPolls(300) + Ping(false) + QuietPolls(300) + Ping(false) +
                                                Calls{Slept(10), Polled(ClientStatus::CleanShutdown),
                                                      Submitted("731", "52", "monitor_clean", true)}));
}

ClientSession Ids(const char* csid, const char* cid) {
  ClientSession session;
  CopyBounded(session.csid, csid);
  CopyBounded(session.cid, cid);
  return session;
}

TEST(FinalReport, NamesTheEventForEachWayTheRunEnded) {
  const struct {
    ClientStatus status;
    Calls calls;
  } cases[] = {
      {ClientStatus::CleanShutdown, {Submitted("731", "52", "monitor_clean", true)}},
      {ClientStatus::CaughtCrash, {Submitted("731", "52", "monitor_caught_crash", true)}},
      {ClientStatus::LastChanceException, {Submitted("731", "52", "monitor_caught_last_chance_exception", true)}},
      {ClientStatus::Disappeared,
       {Classified("monitor_disappeared_stack_buffer_overrun"),
        Submitted("731", "52", "monitor_disappeared_stack_buffer_overrun", true)}},
      // Not what a poll gives at this point; the fallback all the same.
      {ClientStatus::StillRunning, {Submitted("731", "52", "monitor_error", true)}},
      {ClientStatus::InstallCheckFailed, {Submitted("731", "52", "monitor_error", true)}},
  };
  for (const auto& c : cases) {
    FakePlatform fake;
    fake.disappearanceName = "monitor_disappeared_stack_buffer_overrun";
    ReportFinal(fake.table(), c.status, 10, Ids("731", "52"));
    EXPECT_TRUE(SameCalls(fake.calls, c.calls)) << StatusName(c.status);
  }
}

// A failed attempt: the request, the line, the pause.
Calls Failed(uint32_t pause) {
  return {Submitted("731", "52", "monitor_caught_crash", false), Logged("Problems sending report to client\n"),
          Slept(pause)};
}

TEST(FinalReport, RetriesUpToTenTimesWithPausesGrowingByFiveUnits) {
  const Calls sent = {Submitted("731", "52", "monitor_caught_crash", true)};
  const struct {
    const char* name;
    uint32_t unit;
    std::deque<bool> sends;
    Calls calls;
  } cases[] = {
      {"sent at once", 10, {true}, sent},
      {"sent at the second attempt", 10, {false, true}, Failed(0) + sent},
      {"sent at the third attempt", 10, {false, false, true}, Failed(0) + Failed(50) + sent},
      {"sent at the tenth attempt",
       10,
       {false, false, false, false, false, false, false, false, false, true},
       Failed(0) + Failed(50) + Failed(100) + Failed(150) + Failed(200) + Failed(250) + Failed(300) + Failed(350) +
           Failed(400) + sent},
      {"all ten fail: the last pause follows the last failure, then the report is given up",
       10,
       std::deque<bool>(11, false),
       Failed(0) + Failed(50) + Failed(100) + Failed(150) + Failed(200) + Failed(250) + Failed(300) + Failed(350) +
           Failed(400) + Failed(450)},
      {"a unit of a second", 1000, std::deque<bool>(10, false),
       Failed(0) + Failed(5000) + Failed(10000) + Failed(15000) + Failed(20000) + Failed(25000) + Failed(30000) +
           Failed(35000) + Failed(40000) + Failed(45000)},
      // 5 units of 2^30 ms are 2^30 in 32 bits, and the pause wraps round every fourth attempt.
      {"a unit whose five-fold passes 32 bits", 0x40000000u, std::deque<bool>(10, false),
       Failed(0) + Failed(0x40000000u) + Failed(0x80000000u) + Failed(0xC0000000u) + Failed(0) + Failed(0x40000000u) +
           Failed(0x80000000u) + Failed(0xC0000000u) + Failed(0) + Failed(0x40000000u)},
  };
  for (const auto& c : cases) {
    FakePlatform fake;
    fake.sends = c.sends;
    ReportFinal(fake.table(), ClientStatus::CaughtCrash, c.unit, Ids("731", "52"));
    EXPECT_TRUE(SameCalls(fake.calls, c.calls)) << c.name;
  }
}

TEST(OneOffReports, AreSentOnceWhateverBecomesOfThem) {
  for (const bool sent : {true, false}) {
    FakePlatform fake;
    fake.sends = {sent, sent};
    ReportNeverGotSession(fake.table(), Ids("0", "0"));
    ReportStart(fake.table(), Ids("731", ""));
    EXPECT_TRUE(SameCalls(fake.calls, {Submitted("0", "0", "monitor_never_got_client_session_info", sent),
                                       Submitted("731", "", "monitor_start", sent)}));
  }
}

}  // namespace
}  // namespace qora::test
