// PollClientStatus and ClassifyDisappearance against real client processes.
#include <gtest/gtest.h>

#include <string>

#include "client/win/client_events.h"
#include "client/win/poll_client.h"
#include "support/files.h"
#include "support/processes.h"
#include "windows/logged_by.h"
#include "windows/watched_client.h"

namespace qora {
namespace {

class PollClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    work_ = qora::test::FreshWorkDir("PollClientTest");
    record_ = NewMonitoredClient();
    qora::test::StartFreshAgentLog();
  }
  void TearDown() override { qora::test::ForgetWatchedClient(record_); }

  void StartClient(const std::wstring& steps) { ASSERT_TRUE(qora::test::StartWatchedClient(work_, steps, record_)); }

  void WaitTrigger(const std::wstring& name) {
    for (int i = 0; i < 3000 && !qora::test::FileExists(work_ + L"\\" + name); ++i) Sleep(5);
    ASSERT_TRUE(qora::test::FileExists(work_ + L"\\" + name));
  }

  // Polls once, expecting `expected`, and returns what the poll logged.
  std::string PollLogging(ClientStatus expected) {
    return qora::test::LoggedBy([&] { EXPECT_EQ(PollClientStatus(record_), expected); });
  }

  std::string ExitLine(DWORD status) const {
    return "Process " + std::to_string(record_.processId) + " is exited with status " + std::to_string(status) + "\n";
  }

  std::wstring work_;
  MonitoredClient record_;
};

TEST_F(PollClientTest, EndedClientIsDisappearedAndNamedByItsExitCode) {
  const struct {
    uint32_t exitCode;
    const char* name;
  } cases[] = {
      {0, "monitor_disappeared_clean_shutdown"},
      {1, "monitor_disappeared_killed_by_tm"},
      {2, "monitor_disappeared"},
      {259, "monitor_disappeared_still_running"},
      {726069, "monitor_disappeared_out_of_memory"},
      {0xC0000409, "monitor_disappeared_stack_buffer_overrun"},
      {0x40010004, "monitor_disappeared_ui_unresponsive"},
      {0x30000001, "monitor_disappeared_ui_unresponsive"},
  };
  for (const auto& c : cases) {
    qora::test::ForgetWatchedClient(record_);
    StartClient(L"exit:" + std::to_wstring(c.exitCode));
    ASSERT_EQ(qora::test::WaitProcessExit(record_.processHandle, 30000), c.exitCode);
    EXPECT_EQ(PollLogging(ClientStatus::Disappeared), ExitLine(c.exitCode));
    EXPECT_STREQ(ClassifyDisappearance(record_), c.name);
  }
}

TEST_F(PollClientTest, RunningClientIsStillRunningAndNothingIsLogged) {
  StartClient(L"touch:ready,stay");
  WaitTrigger(L"ready");
  EXPECT_EQ(PollLogging(ClientStatus::StillRunning), "");
  EXPECT_EQ(PollLogging(ClientStatus::StillRunning), "");
}

TEST_F(PollClientTest, SetEventsAreTakenOneAtATimeInTheirOrder) {
  StartClient(L"set:lastchance,set:crash,set:clean,touch:ready,stay");
  WaitTrigger(L"ready");
  EXPECT_EQ(PollLogging(ClientStatus::CleanShutdown), "");
  EXPECT_EQ(PollLogging(ClientStatus::CaughtCrash), "");
  EXPECT_EQ(PollLogging(ClientStatus::LastChanceException), "");
  EXPECT_EQ(PollLogging(ClientStatus::StillRunning), "");
}

TEST_F(PollClientTest, SignalBeatsTheExitOfAClientThatSignalledAndLeft) {
  StartClient(L"set:crash,wait:go,exit:5");
  qora::test::WriteFileBytes(work_ + L"\\go", "");  // the events are open here now: the client may leave
  ASSERT_EQ(qora::test::WaitProcessExit(record_.processHandle, 30000), 5u);
  EXPECT_EQ(PollLogging(ClientStatus::CaughtCrash), "");
  EXPECT_EQ(PollLogging(ClientStatus::Disappeared), ExitLine(5));
}

TEST_F(PollClientTest, NoProcessHandleIsDisappearedWithStatusZero) {
  record_.cleanShutdownEvent = OpenClientEvent("QORA_clean_shutdown", 0);
  EXPECT_EQ(PollLogging(ClientStatus::Disappeared), "Process 0 is exited with status 0\n");
  EXPECT_STREQ(ClassifyDisappearance(record_), "monitor_disappeared_no_process_handle");
}

TEST_F(PollClientTest, UnreadableExitCodeIsLoggedAsZeroAndNamedPlainDisappeared) {
  StartClient(L"exit:7");
  ASSERT_EQ(qora::test::WaitProcessExit(record_.processHandle, 30000), 7u);
  HANDLE full = record_.processHandle;
  // A handle that may only be waited on: its exit code cannot be read.
  ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), full, GetCurrentProcess(), &record_.processHandle, SYNCHRONIZE,
                              FALSE, 0));
  CloseHandle(full);
  DWORD code = 0;
  ASSERT_FALSE(GetExitCodeProcess(record_.processHandle, &code));
  EXPECT_EQ(PollLogging(ClientStatus::Disappeared), ExitLine(0));
  EXPECT_STREQ(ClassifyDisappearance(record_), "monitor_disappeared");
}

}  // namespace
}  // namespace qora
