// Clients that end badly: a real crash, a client that makes none of its events, and one that another
// program ends in the middle of a run. The agent always tells the server how the run ended and exits 0.
#include "e2e/agent_test.h"

namespace qora::test {
namespace {

bool EventExists(const std::string& name) {
  HANDLE event = OpenEventA(SYNCHRONIZE, FALSE, name.c_str());
  if (event == NULL) return false;
  CloseHandle(event);
  return true;
}

struct RealCrash {
  const wchar_t* how;
  DWORD exitCode;
  // Wine ends a program whose stack overflowed with exit code 0 when no debugger may start, where
  // Windows gives the exception's code; the agent can only report the code the process really has.
  DWORD exitCodeUnderWine;
};

class RealCrashTest : public AgentTest, public ::testing::WithParamInterface<RealCrash> {};

TEST_P(RealCrashTest, IsADisappearanceWithTheProcessesExitCodeAndTheQuestionFollows) {
  const RealCrash crash = GetParam();
  const std::wstring program = ClientProgram({std::wstring(L"crash:") + crash.how});
  StartAgent(kSkip, program);
  const Launch client = WaitLaunch(1);
  ASSERT_TRUE(AnswerRestart(false)->Wait().answered);
  ASSERT_EQ(WaitAgentExit(), 0u);

  const DWORD exitCode = WaitProcessExit(client.process, kWaitMillis);
  ASSERT_TRUE(exitCode == crash.exitCode || exitCode == crash.exitCodeUnderWine) << exitCode;
  // The exception codes have no name of their own in the disappearance table.
  const std::string event = exitCode == 0 ? "monitor_disappeared_clean_shutdown" : "monitor_disappeared";
  EXPECT_EQ(AgentLog(), kRunLine + SkippedLaunch(program, {}) + ExitLine(client.pid, exitCode) +
                            EndedWithoutSession(event) + kRestartNoLine);
  ExpectReceived(std::vector<std::string>{Request("0", "0", event)});
}

INSTANTIATE_TEST_SUITE_P(Crashes, RealCrashTest,
                         ::testing::Values(RealCrash{L"access", 0xC0000005, 0xC0000005},
                                           RealCrash{L"stack", 0xC00000FD, 0}));

class ClientFaultTest : public AgentTest {
 protected:
  std::string StartedRun(const std::wstring& program) const {
    return kRunLine + SkippedLaunch(program, {}) + Echo(kIds) + SessionLine("731", "52") +
           RequestLine("731", "52", "monitor_start");
  }
};

TEST_F(ClientFaultTest, ClientWithoutEventsIsWatchedThroughTheAgentsOwnEventsAndItsExitCode) {
  WorkFile(L"ids", kIds);
  const std::wstring program = ClientProgram({L"session:ids,wait:go,exit:0"}) + L" --qa-no-events";
  StartAgent(kSkip, program);
  const Launch client = WaitLaunch(1);
  ASSERT_TRUE(peer_->WaitConnections(1, kWaitMillis));
  // The client made none; these are the agent's, made for the client's id.
  for (const char* prefix : {"QORA_clean_shutdown-", "QORA_caught_crash-", "QORA_last_chance_exception-"}) {
    EXPECT_TRUE(EventExists(prefix + std::to_string(client.pid))) << prefix;
  }
  Trigger(L"go");
  ASSERT_TRUE(AnswerRestart(false)->Wait().answered);
  ASSERT_EQ(WaitAgentExit(), 0u);

  EXPECT_EQ(AgentLog(), StartedRun(program) + ExitLine(client.pid, 0) +
                            RequestLine("731", "52", "monitor_disappeared_clean_shutdown") + kRestartNoLine);
  ExpectReceived((std::vector<std::string>{Request("731", "52", "monitor_start"),
                                           Request("731", "52", "monitor_disappeared_clean_shutdown")}));
}

TEST_F(ClientFaultTest, ClientEndedByAnotherProgramMidRunIsReportedAsKilled) {
  WorkFile(L"ids", kIds);
  const std::wstring program = ClientProgram({L"session:ids,stay"});
  StartAgent(kSkip, program);
  const Launch client = WaitLaunch(1);
  ASSERT_TRUE(peer_->WaitConnections(1, kWaitMillis));
  ASSERT_TRUE(TerminateProcess(client.process, 1));  // as the task manager ends a program
  ASSERT_TRUE(AnswerRestart(false)->Wait().answered);
  ASSERT_EQ(WaitAgentExit(), 0u);

  EXPECT_EQ(AgentLog(), StartedRun(program) + ExitLine(client.pid, 1) +
                            RequestLine("731", "52", "monitor_disappeared_killed_by_tm") + kRestartNoLine);
  ExpectReceived((std::vector<std::string>{Request("731", "52", "monitor_start"),
                                           Request("731", "52", "monitor_disappeared_killed_by_tm")}));
}

}  // namespace
}  // namespace qora::test
