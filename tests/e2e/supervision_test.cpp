// Supervised runs end to end: how a client ends, the restart question, and what the agent leaves.
#include "e2e/agent_test.h"

namespace qora::test {
namespace {

class SupervisionTest : public AgentTest {};

bool EventExists(const std::string& name) {
  HANDLE event = OpenEventA(SYNCHRONIZE, FALSE, name.c_str());
  if (event == NULL) return false;
  CloseHandle(event);
  return true;
}

TEST_F(SupervisionTest, CleanShutdownEndsTheAgentWithoutAQuestion) {
  const std::wstring program = ClientProgram({L"tell:clean,exit:0"});
  StartAgent(kSkip, program);
  const Launch client = WaitLaunch(1);

  ASSERT_EQ(WaitAgentExit(), 0u);
  EXPECT_EQ(AgentLog(), kRunLine + SkippedLaunch(program, {}) + EndedWithoutSession("monitor_clean"));
  // Standard output gets the 8-bit pieces only: the program and the command line are 16-bit.
  EXPECT_EQ(AgentStdout(), std::string(kRunLine) + "\n" + "adding command arg \n" + "client command line: '" + "'\n" +
                               "got QA arg \n" + EndedWithoutSession("monitor_clean"));
  EXPECT_EQ(WaitProcessExit(client.process, kWaitMillis), 0u);
  EXPECT_EQ(JobProcessesEver(job_), 2u) << "the agent started its client and nothing else";
}

TEST_F(SupervisionTest, CaughtCrashThenYesEndsTheOldClientAndRunsAgainWithoutShowDialog) {
  WriteFileBytes(AgentLogPath(), "log of an earlier agent\n");
  const std::wstring program = ClientProgram({L"set:crash,stay", L"tell:clean,exit:0"});
  StartAgent(L"-checksumSkip -showDialog", program);
  const Launch first = WaitLaunch(1);
  auto box = AnswerRestart(true);
  const BoxSeen seen = box->Wait();
  ASSERT_TRUE(seen.answered);
  EXPECT_EQ(seen.text, kRestartQuestion);
  EXPECT_EQ(seen.style, kRestartBoxStyle);

  const Launch second = WaitLaunch(2);
  EXPECT_EQ(WaitProcessExit(first.process, kWaitMillis), 3u);
  // Nothing holds the first client's events any more: the agent closed its handles before relaunching.
  for (const char* prefix : {"QORA_clean_shutdown-", "QORA_caught_crash-", "QORA_last_chance_exception-"}) {
    EXPECT_FALSE(EventExists(prefix + std::to_string(first.pid))) << prefix;
  }
  ASSERT_EQ(WaitAgentExit(), 0u);

  EXPECT_EQ(AgentLog(), kRunLine + SkippedLaunch(program, {"-showDialog"}) + EndedWithoutSession("monitor_caught_crash") +
                            kRestartYesLine +  //
                            kRunLine + SkippedLaunch(program, {}) + EndedWithoutSession("monitor_clean"));
  EXPECT_EQ(first.commandLine, Utf8(program) + " -checksumSkip -showDialog");
  EXPECT_EQ(second.commandLine, Utf8(program) + " -checksumSkip");
}

TEST_F(SupervisionTest, LastChanceExceptionThenNoEndsTheAgentAndLeavesTheClient) {
  const std::wstring program = ClientProgram({L"set:lastchance,stay"});
  StartAgent(kSkip, program);
  const Launch client = WaitLaunch(1);
  ASSERT_TRUE(AnswerRestart(false)->Wait().answered);

  ASSERT_EQ(WaitAgentExit(), 0u);
  EXPECT_EQ(AgentLog(), kRunLine + SkippedLaunch(program, {}) +
                            EndedWithoutSession("monitor_caught_last_chance_exception") + kRestartNoLine);
  EXPECT_EQ(WaitProcessExit(client.process, 0), kStillWaiting) << "the agent must leave its client running";
}

struct Disappearance {
  DWORD exitCode;
  const char* event;
};

class GoneWithoutSignalTest : public AgentTest, public ::testing::WithParamInterface<Disappearance> {};

TEST_P(GoneWithoutSignalTest, LogsTheExitCodeReportsItAndAsks) {
  const Disappearance gone = GetParam();
  const std::wstring program = ClientProgram({L"exit:" + std::to_wstring(gone.exitCode)});
  StartAgent(kSkip, program);
  const Launch client = WaitLaunch(1);
  ASSERT_TRUE(AnswerRestart(false)->Wait().answered);

  ASSERT_EQ(WaitAgentExit(), 0u);
  EXPECT_EQ(AgentLog(), kRunLine + SkippedLaunch(program, {}) + ExitLine(client.pid, gone.exitCode) +
                            EndedWithoutSession(gone.event) + kRestartNoLine);
}

// 259 is the code a running process reads as; the agent must still see that the client is gone.
INSTANTIATE_TEST_SUITE_P(ExitCodes, GoneWithoutSignalTest,
                         ::testing::Values(Disappearance{0, "monitor_disappeared_clean_shutdown"},
                                           Disappearance{2, "monitor_disappeared"},
                                           Disappearance{259, "monitor_disappeared_still_running"},
                                           Disappearance{0xC0000409, "monitor_disappeared_stack_buffer_overrun"}));

TEST_F(SupervisionTest, ClientThatCannotStartIsWatchedAsProcessZero) {
  const std::wstring program = work_ + L"\\missing.exe";
  StartAgent(L"-checksumSkip -showDialog", program);
  ASSERT_TRUE(AnswerRestart(true)->Wait().answered);
  ASSERT_TRUE(WaitBoxShown("Restart QORA?"));
  // While the agent waits for the answer it holds the three events made for process id 0.
  for (const char* name : {"QORA_clean_shutdown-0", "QORA_caught_crash-0", "QORA_last_chance_exception-0"}) {
    EXPECT_TRUE(EventExists(name)) << name;
  }
  ASSERT_TRUE(AnswerRestart(false)->Wait().answered);

  ASSERT_EQ(WaitAgentExit(), 0u);
  const std::string failedRun = std::string("Error creating process: (2)\n") + kSkipLine + ExitLine(0, 0) +
                                EndedWithoutSession("monitor_disappeared_no_process_handle");
  // The failed first launch still counts as the first: the restart drops -showDialog.
  EXPECT_EQ(AgentLog(), kRunLine + LaunchLines(program, {"-checksumSkip", "-showDialog"}) + failedRun +
                            kRestartYesLine +  //
                            kRunLine + LaunchLines(program, {"-checksumSkip"}) + failedRun + kRestartNoLine);
  ExpectReceived(std::vector<std::string>(2, Request("0", "0", "monitor_disappeared_no_process_handle")));
}

}  // namespace
}  // namespace qora::test
