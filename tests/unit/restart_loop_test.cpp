// The restart question and the loop of runs around it, through the scripted platform.
#include <gtest/gtest.h>

#include <algorithm>

#include "agent/ask_restart.h"
#include "agent/supervisor_loop.h"
#include "unit/fake_platform.h"

namespace qora::test {
namespace {

TEST(AskRestart, AsksOnlyAfterACrashLikeEndAndLogsTheAnswer) {
  const struct {
    ClientStatus status;
    bool asks;
  } statuses[] = {
      {ClientStatus::StillRunning, false},     {ClientStatus::CaughtCrash, true},
      {ClientStatus::LastChanceException, true}, {ClientStatus::Disappeared, true},
      {ClientStatus::CleanShutdown, false},    {ClientStatus::InstallCheckFailed, false},
  };
  for (const auto& s : statuses) {
    for (const bool yes : {true, false}) {
      FakePlatform fake;
      fake.answers = {yes};
      const bool restart = AskRestart(fake.table(), s.status);
      const std::string name = StatusName(s.status) + (yes ? ", Yes" : ", No");
      EXPECT_EQ(restart, s.asks && yes) << name;
      const Calls expected = !s.asks ? Calls{}
                             : yes   ? Calls{Asked("Restart QORA?", true), Logged("User chose to restart, starting over...\n")}
                                     : Calls{Asked("Restart QORA?", false), Logged("Chose NOT to restart QORA. :(\n")};
      EXPECT_TRUE(SameCalls(fake.calls, expected)) << name;
    }
  }
}

TEST(AskRestart, PutsTheQuestionWithoutAnIcon) {
  EXPECT_STREQ(kRestartQuestion.text, "It appears that QORA has crashed.  Would you like to restart QORA?");
  EXPECT_STREQ(kRestartQuestion.caption, "Restart QORA?");
  EXPECT_FALSE(kRestartQuestion.errorIcon);
}

// Where each run of the loop begins, and the calls between the runs.
std::vector<size_t> RunStarts(const Calls& calls) {
  std::vector<size_t> starts;
  for (size_t i = 0; i < calls.size(); ++i) {
    if (calls[i] == Logged("doing a client run\n")) starts.push_back(i);
  }
  return starts;
}

TEST(SupervisorLoop, RunsAgainAfterEachYesAndEndsAtNoOrAtAnEndThatAsksNothing) {
  const struct {
    const char* name;
    std::deque<ClientStatus> ends;  // how each run's client ends, after its session came
    std::deque<bool> answers;
    size_t runs;
    Calls afterLastRun;
  } cases[] = {
      {"clean shutdown: one run, no question", {ClientStatus::CleanShutdown}, {}, 1, {ReleasedClient()}},
      {"crash, No", {ClientStatus::CaughtCrash}, {false}, 1,
       {Asked("Restart QORA?", false), Logged("Chose NOT to restart QORA. :(\n"), ReleasedClient()}},
      {"crash, Yes, then a clean shutdown", {ClientStatus::CaughtCrash, ClientStatus::CleanShutdown}, {true}, 2,
       {ReleasedClient()}},
      {"three crash-like ends, Yes, Yes, No",
       {ClientStatus::LastChanceException, ClientStatus::Disappeared, ClientStatus::CaughtCrash},
       {true, true, false},
       3,
       {Asked("Restart QORA?", false), Logged("Chose NOT to restart QORA. :(\n"), ReleasedClient()}},
  };
  for (const auto& c : cases) {
    FakePlatform fake;
    for (const ClientStatus end : c.ends) {
      fake.sessionFiles.push_back(kIds);
      fake.polls.push_back(end);
    }
    fake.answers = c.answers;
    RunSupervisorLoop(fake.table());

    const std::vector<size_t> starts = RunStarts(fake.calls);
    ASSERT_EQ(starts.size(), c.runs) << c.name;
    // The first run finds no client to end; each later one ends the previous client with exit code 3
    // and lets go of it before its launch.
    EXPECT_EQ(fake.calls[starts[0] + 1], ClientHeldAsked(false)) << c.name;
    for (size_t run = 1; run < starts.size(); ++run) {
      EXPECT_TRUE(SameCalls(Slice(fake.calls, starts[run] - 2, 6),
                            {Asked("Restart QORA?", true), Logged("User chose to restart, starting over...\n"),
                             Logged("doing a client run\n"), ClientHeldAsked(true), TerminatedClient(3),
                             ReleasedClient()}))
          << c.name << ", run " << run + 1;
    }
    EXPECT_TRUE(SameCalls(Last(fake.calls, c.afterLastRun.size()), c.afterLastRun)) << c.name;
    EXPECT_FALSE(fake.clientHeld) << c.name << ": the last client's handles are let go";
    EXPECT_EQ(std::count(fake.calls.begin(), fake.calls.end(), TerminatedClient(3)),
              static_cast<std::ptrdiff_t>(c.runs - 1))
        << c.name << ": the last client is left running";
  }
}

TEST(SupervisorLoop, RunsThatEndWithoutAWatchAskNothingAndLeaveTheClient) {
  {
    FakePlatform fake;
    fake.polls.assign(300, ClientStatus::StillRunning);  // the session never comes
    RunSupervisorLoop(fake.table());
    EXPECT_EQ(RunStarts(fake.calls).size(), 1u);
    EXPECT_TRUE(SameCalls(Last(fake.calls, 2),
                          {Submitted("0", "0", "monitor_never_got_client_session_info", true), ReleasedClient()}));
  }
  {
    FakePlatform fake;
    fake.installPasses = false;
    fake.answers = {false};
    RunSupervisorLoop(fake.table());
    EXPECT_EQ(RunStarts(fake.calls).size(), 1u);
    EXPECT_TRUE(SameCalls(Last(fake.calls, 2),
                          {Logged("chose NOT to fix corrupt install now\n"), ReleasedClient()}));
  }
}

TEST(SupervisorLoop, LaunchThatFailedLeavesNothingToEndAtTheRestart) {
  FakePlatform fake;
  fake.launchStarts = false;
  fake.polls = {ClientStatus::Disappeared, ClientStatus::CleanShutdown};
  fake.disappearanceName = "monitor_disappeared_no_process_handle";
  fake.answers = {true};
  RunSupervisorLoop(fake.table());

  const std::vector<size_t> starts = RunStarts(fake.calls);
  ASSERT_EQ(starts.size(), 2u);
  EXPECT_TRUE(SameCalls(Slice(fake.calls, starts[1], 4),
                        {Logged("doing a client run\n"), ClientHeldAsked(false), ReleasedClient(),
                         DeletedStaleSession()}));
}

TEST(SupervisorLoop, UploadsPendingDumpsBeforeLettingGoOfTheLastClientWhenBuiltIn) {
  FakePlatform fake;
  fake.WithCrashDumps();
  fake.polls = {ClientStatus::CaughtCrash};
  fake.answers = {false};
  RunSupervisorLoop(fake.table());
  EXPECT_TRUE(SameCalls(Last(fake.calls, 4),
                        {Asked("Restart QORA?", false), Logged("Chose NOT to restart QORA. :(\n"),
                         UploadedPendingDumps(), ReleasedClient()}));
}

}  // namespace
}  // namespace qora::test
