// One supervised run's stages, for each way a run can end, through the scripted platform.
#include <gtest/gtest.h>

#include <functional>

#include "agent/run_client.h"
#include "unit/fake_platform.h"

namespace qora::test {
namespace {

// Stages 1 to 5: the run's line, the previous client ended and released, the stale session file
// deleted, the launch, the install check.
Calls Opening(bool previousClientHeld, bool installPasses) {
  Calls calls = {Logged("doing a client run\n"), ClientHeldAsked(previousClientHeld)};
  if (previousClientHeld) calls.push_back(TerminatedClient(3));
  return calls + Calls{ReleasedClient(), DeletedStaleSession(), LaunchedClient(), VerifiedInstall(installPasses)};
}

// A session wait that found the file at its first read.
Calls GotIds() { return Calls{SessionRead(kIds, true)} + SessionLine("731", "52"); }

Calls Watched(size_t quietPolls, ClientStatus end) {
  return Repeat(quietPolls, {Slept(10), Polled(ClientStatus::StillRunning)}) + Calls{Slept(10), Polled(end)};
}

struct RunCase {
  const char* name;
  std::function<void(FakePlatform&)> script;
  ClientStatus status;
  Calls calls;
};

TEST(RunClient, GoesThroughItsStagesInOrderForEachWayARunEnds) {
  const Calls neverCame = Repeat(300, {SessionRead(std::nullopt, false), Polled(ClientStatus::StillRunning), Slept(10)});
  const RunCase cases[] = {
      {"install check fails: the repair offer, and nothing is reported",
       [](FakePlatform& fake) {
         fake.installPasses = false;
         fake.answers = {false};
       },
       ClientStatus::InstallCheckFailed,
       Opening(false, false) + Calls{Logged("showing message box for mismatching checksum\n"), Asked("QORA Error", false),
                                     Logged("chose NOT to fix corrupt install now\n")}},
      {"session never came: reported once, the client left running",
       [](FakePlatform& fake) { fake.polls.assign(300, ClientStatus::StillRunning); }, ClientStatus::StillRunning,
       Opening(false, true) + Calls{TimeUnitRead(10)} + neverCame + SessionLine("0", "0") +
           Calls{Submitted("0", "0", "monitor_never_got_client_session_info", true)}},
      {"client ended during the wait: no start report, the final event with the ids as they are",
       [](FakePlatform& fake) { fake.polls = {ClientStatus::StillRunning, ClientStatus::CaughtCrash}; },
       ClientStatus::CaughtCrash,
       Opening(false, true) + Calls{TimeUnitRead(10), SessionRead(std::nullopt, false),
                                    Polled(ClientStatus::StillRunning), Slept(10), SessionRead(std::nullopt, false),
                                    Polled(ClientStatus::CaughtCrash)} +
           SessionLine("0", "0") + Calls{Submitted("0", "0", "monitor_caught_crash", true)}},
      {"client vanished during the wait: its disappearance is named",
       [](FakePlatform& fake) { fake.polls = {ClientStatus::Disappeared}; }, ClientStatus::Disappeared,
       Opening(false, true) + Calls{TimeUnitRead(10), SessionRead(std::nullopt, false), Polled(ClientStatus::Disappeared)} +
           SessionLine("0", "0") +
           Calls{Classified("monitor_disappeared_clean_shutdown"),
                 Submitted("0", "0", "monitor_disappeared_clean_shutdown", true)}},
      {"client watched to a clean shutdown",
       [](FakePlatform& fake) {
         fake.sessionFiles = {kIds};
         fake.polls = {ClientStatus::StillRunning, ClientStatus::StillRunning, ClientStatus::CleanShutdown};
       },
       ClientStatus::CleanShutdown,
       Opening(false, true) + Calls{TimeUnitRead(10)} + GotIds() + Calls{Submitted("731", "52", "monitor_start", true)} +
           Watched(2, ClientStatus::CleanShutdown) + Calls{Submitted("731", "52", "monitor_clean", true)}},
      {"client watched until it vanished",
       [](FakePlatform& fake) {
         fake.sessionFiles = {kIds};
         fake.polls = {ClientStatus::Disappeared};
         fake.disappearanceName = "monitor_disappeared_killed_by_tm";
       },
       ClientStatus::Disappeared,
       Opening(false, true) + Calls{TimeUnitRead(10)} + GotIds() + Calls{Submitted("731", "52", "monitor_start", true)} +
           Watched(0, ClientStatus::Disappeared) +
           Calls{Classified("monitor_disappeared_killed_by_tm"),
                 Submitted("731", "52", "monitor_disappeared_killed_by_tm", true)}},
      {"a later run ends the previous client with exit code 3 before anything else",
       [](FakePlatform& fake) {
         fake.clientHeld = true;
         fake.sessionFiles = {kIds};
         fake.polls = {ClientStatus::LastChanceException};
       },
       ClientStatus::LastChanceException,
       Opening(true, true) + Calls{TimeUnitRead(10)} + GotIds() + Calls{Submitted("731", "52", "monitor_start", true)} +
           Watched(0, ClientStatus::LastChanceException) +
           Calls{Submitted("731", "52", "monitor_caught_last_chance_exception", true)}},
      {"a start report that fails changes nothing",
       [](FakePlatform& fake) {
         fake.sessionFiles = {kIds};
         fake.sends = {false};
         fake.polls = {ClientStatus::CleanShutdown};
       },
       ClientStatus::CleanShutdown,
       Opening(false, true) + Calls{TimeUnitRead(10)} + GotIds() + Calls{Submitted("731", "52", "monitor_start", false)} +
           Watched(0, ClientStatus::CleanShutdown) + Calls{Submitted("731", "52", "monitor_clean", true)}},
  };
  for (const RunCase& c : cases) {
    FakePlatform fake;
    c.script(fake);
    EXPECT_EQ(StatusName(RunClient(fake.table())), StatusName(c.status)) << c.name;
    EXPECT_TRUE(SameCalls(fake.calls, c.calls)) << c.name;
  }
}

TEST(RunClient, ReadsTheTimeUnitOnceAndPacesEveryWaitOfTheRunWithIt) {
  FakePlatform fake;
  fake.timeUnit = 250;
  fake.sessionFiles = {std::nullopt, kIds};
  fake.polls = {ClientStatus::StillRunning, ClientStatus::StillRunning, ClientStatus::CaughtCrash};
  fake.sends = {true, false, true};
  EXPECT_EQ(RunClient(fake.table()), ClientStatus::CaughtCrash);

  EXPECT_TRUE(SameCalls(
      fake.calls,
      Opening(false, true) +
          Calls{TimeUnitRead(250), SessionRead(std::nullopt, false), Polled(ClientStatus::StillRunning), Slept(250),
                SessionRead(kIds, true)} +
          SessionLine("731", "52") +
          Calls{Submitted("731", "52", "monitor_start", true), Slept(250), Polled(ClientStatus::StillRunning),
                Slept(250), Polled(ClientStatus::CaughtCrash), Submitted("731", "52", "monitor_caught_crash", false),
                Logged("Problems sending report to client\n"), Slept(0),
                Submitted("731", "52", "monitor_caught_crash", true)}));
}

TEST(RunClient, CrashDumpStepsComeAtTheirPlacesOnlyWhenBuiltIn) {
  const struct {
    ClientStatus end;
    bool dump;
  } cases[] = {
      {ClientStatus::CaughtCrash, true},
      {ClientStatus::LastChanceException, true},
      {ClientStatus::Disappeared, false},
      {ClientStatus::CleanShutdown, false},
  };
  for (const auto& c : cases) {
    FakePlatform fake;
    fake.WithCrashDumps();
    fake.sessionFiles = {kIds};
    fake.polls = {c.end};
    RunClient(fake.table());

    const std::string event = c.end == ClientStatus::CaughtCrash           ? "monitor_caught_crash"
                              : c.end == ClientStatus::LastChanceException ? "monitor_caught_last_chance_exception"
                              : c.end == ClientStatus::CleanShutdown       ? "monitor_clean"
                                                                           : "monitor_disappeared_clean_shutdown";
    Calls end = Watched(0, c.end);
    if (c.dump) end.push_back(CapturedCrashDump(c.end, "731", "52"));
    if (c.end == ClientStatus::Disappeared) end.push_back(Classified(event));
    end.push_back(Submitted("731", "52", event, true));
    EXPECT_TRUE(SameCalls(fake.calls, Opening(false, true) + Calls{TimeUnitRead(10)} + GotIds() +
                                          Calls{Submitted("731", "52", "monitor_start", true), UploadedPendingDumps()} +
                                          end))
        << StatusName(c.end);
  }

  // A client that crashed before its session came: the dump is still taken, and nothing is uploaded
  // while no client has been reported started.
  FakePlatform fake;
  fake.WithCrashDumps();
  fake.polls = {ClientStatus::CaughtCrash};
  RunClient(fake.table());
  EXPECT_TRUE(SameCalls(fake.calls, Opening(false, true) +
                                        Calls{TimeUnitRead(10), SessionRead(std::nullopt, false),
                                              Polled(ClientStatus::CaughtCrash)} +
                                        SessionLine("0", "0") +
                                        Calls{CapturedCrashDump(ClientStatus::CaughtCrash, "0", "0"),
                                              Submitted("0", "0", "monitor_caught_crash", true)}));
}

}  // namespace
}  // namespace qora::test
