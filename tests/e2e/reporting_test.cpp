// Session identifiers and monitor events end to end: what the web server receives for each run.
#include "e2e/agent_test.h"

namespace qora::test {
namespace {

class ReportingTest : public AgentTest {
 protected:
  // The lines of a run whose client wrote 731 and 52 and was then reported as started.
  std::string StartedRun(const std::wstring& program) const {
    return kRunLine + SkippedLaunch(program, {}) + Echo(kIds) + SessionLine("731", "52") +
           RequestLine("731", "52", "monitor_start");
  }
};

struct Ending {
  const wchar_t* steps;
  bool asks;
  bool exits;
  DWORD exitCode;
  const char* event;
};

class FinalEventTest : public ReportingTest, public ::testing::WithParamInterface<Ending> {};

TEST_P(FinalEventTest, RunWithASessionReportsStartThenHowItEnded) {
  const Ending ending = GetParam();
  WorkFile(L"ids", kIds);
  const std::wstring program = ClientProgram({std::wstring(L"session:ids,wait:go,") + ending.steps});
  StartAgent(kSkip, program);
  const Launch client = WaitLaunch(1);
  ASSERT_TRUE(peer_->WaitConnections(1, kWaitMillis));
  Trigger(L"go");
  if (ending.asks) {
    ASSERT_TRUE(AnswerRestart(false)->Wait().answered);
  }
  ASSERT_EQ(WaitAgentExit(), 0u);

  ExpectReceived({Request("731", "52", "monitor_start"), Request("731", "52", ending.event)});
  EXPECT_EQ(AgentLog(), StartedRun(program) + (ending.exits ? ExitLine(client.pid, ending.exitCode) : "") +
                            RequestLine("731", "52", ending.event) + (ending.asks ? kRestartNoLine : ""));
}

INSTANTIATE_TEST_SUITE_P(
    Endings, FinalEventTest,
    ::testing::Values(Ending{L"tell:clean,exit:0", false, false, 0, "monitor_clean"},
                      Ending{L"set:crash,stay", true, false, 0, "monitor_caught_crash"},
                      Ending{L"set:lastchance,stay", true, false, 0, "monitor_caught_last_chance_exception"},
                      Ending{L"exit:0", true, true, 0, "monitor_disappeared_clean_shutdown"},
                      Ending{L"exit:1", true, true, 1, "monitor_disappeared_killed_by_tm"},
                      Ending{L"exit:259", true, true, 259, "monitor_disappeared_still_running"},
                      Ending{L"exit:726069", true, true, 726069, "monitor_disappeared_out_of_memory"},
                      Ending{L"exit:0xC0000409", true, true, 0xC0000409, "monitor_disappeared_stack_buffer_overrun"},
                      Ending{L"exit:0x40010004", true, true, 0x40010004, "monitor_disappeared_ui_unresponsive"},
                      Ending{L"exit:0x30000001", true, true, 0x30000001, "monitor_disappeared_ui_unresponsive"},
                      Ending{L"exit:2", true, true, 2, "monitor_disappeared"}));

TEST_F(ReportingTest, StaleSessionFileOfTheLastRunIsNeverRead) {
  WriteFileBytes(SessionFilePath(), "111\n222\n");
  WorkFile(L"ids", kIds);
  const std::wstring program = ClientProgram({L"wait:go,session:ids,wait:go2,tell:clean,exit:0"});
  StartAgent(kSkip, program);
  WaitLaunch(1);
  EXPECT_FALSE(FileExists(SessionFilePath())) << "the stale file must be gone before the client starts";
  Trigger(L"go");
  ASSERT_TRUE(peer_->WaitConnections(1, kWaitMillis));
  Trigger(L"go2");
  ASSERT_EQ(WaitAgentExit(), 0u);

  EXPECT_EQ(AgentLog(), StartedRun(program) + RequestLine("731", "52", "monitor_clean"));
}

TEST_F(ReportingTest, ServerDownGetsTenAttemptsWithGrowingPausesAndTheQuestionStillFollows) {
  peer_.reset();
  WorkFile(L"ids", kIds);
  const std::wstring program = ClientProgram({L"session:ids,wait:go,set:crash,stay"});
  StartAgent(kSkip, program);
  ASSERT_TRUE(WaitLogContains(RequestLine("731", "52", "monitor_start") + "connect() failed\n"));
  Trigger(L"go");
  ASSERT_TRUE(AnswerRestart(false)->Wait().answered);
  ASSERT_EQ(WaitAgentExit(), 0u);

  std::string attempts;
  for (int i = 0; i < 10; ++i) {
    attempts += RequestLine("731", "52", "monitor_caught_crash") + "connect() failed\n" +
                "Problems sending report to client\n";
  }
  EXPECT_EQ(AgentLog(), StartedRun(program) + "connect() failed\n" + attempts + kRestartNoLine);
}

class ServerBehaviourTest : public ReportingTest, public ::testing::WithParamInterface<HttpPeer::Mode> {};

TEST_P(ServerBehaviourTest, EventCountsAsSentOnceTheRequestIsHandedOver) {
  peer_.reset();  // port 80 is free only once the recording server is gone
  peer_ = std::make_unique<HttpPeer>(GetParam());
  ASSERT_TRUE(peer_->listening());
  WorkFile(L"ids", kIds);
  const std::wstring program = ClientProgram({L"session:ids,wait:go,tell:clean,exit:0"});
  StartAgent(kSkip, program);
  ASSERT_TRUE(peer_->WaitConnections(1, kWaitMillis));
  Trigger(L"go");
  ASSERT_EQ(WaitAgentExit(), 0u);

  EXPECT_EQ(AgentLog(), StartedRun(program) + RequestLine("731", "52", "monitor_clean"));
  EXPECT_TRUE(peer_->WaitConnections(2, kWaitMillis));
}

INSTANTIATE_TEST_SUITE_P(Modes, ServerBehaviourTest,
                         ::testing::Values(HttpPeer::Mode::CloseAtOnce, HttpPeer::Mode::NeverRead,
                                           HttpPeer::Mode::ResetOnceSent));

TEST_F(ReportingTest, ServerThatResetsAtOnceCostsAtMostARetryPerReset) {
  peer_.reset();
  peer_ = std::make_unique<HttpPeer>(HttpPeer::Mode::ResetAtOnce);
  ASSERT_TRUE(peer_->listening());
  WorkFile(L"ids", kIds);
  const std::wstring program = ClientProgram({L"session:ids,wait:go,tell:clean,exit:0"});
  StartAgent(kSkip, program);
  ASSERT_TRUE(peer_->WaitConnections(1, kWaitMillis));
  Trigger(L"go");
  ASSERT_EQ(WaitAgentExit(), 0u);

  // Whether a reset beats the request to the wire is the network's race: each send either got through
  // or failed, and a failed final event is tried again until one gets through.
  const std::string log = AgentLog();
  const std::string started = StartedRun(program);
  ASSERT_EQ(log.compare(0, started.size(), started), 0) << log;
  size_t at = started.size();
  const std::string sendFailed = "send() failed\n";
  if (log.compare(at, sendFailed.size(), sendFailed) == 0) at += sendFailed.size();
  const std::string failedAttempt =
      RequestLine("731", "52", "monitor_clean") + sendFailed + "Problems sending report to client\n";
  size_t failures = 0;
  while (log.compare(at, failedAttempt.size(), failedAttempt) == 0) {
    at += failedAttempt.size();
    ++failures;
  }
  ASSERT_LE(failures, 10u);
  // After ten failures the event is given up; before that, the attempt after the last failure got through.
  EXPECT_EQ(log.substr(at), failures == 10 ? "" : RequestLine("731", "52", "monitor_clean")) << log;
  EXPECT_TRUE(peer_->WaitConnections(1 + (failures == 10 ? 10 : failures + 1), kWaitMillis));
}

TEST_F(ReportingTest, HostThatCannotBeResolvedFailsTheLookup) {
  const std::wstring program = ClientProgram({L"stay"});
  StartAgentAt(BinPath(L"QORAQualityAgent-unresolvable.exe"), kSkip,
               {SetEnv(L"QORA_QA_PROGRAM", program), SetEnv(L"QORA_QA_ONE_SECOND_MILLIS", L"1")});
  ASSERT_EQ(WaitAgentExit(), 0u);

  EXPECT_EQ(AgentLog(), kRunLine + SkippedLaunch(program, {}) + SessionLine("0", "0") +
                            RequestLine("0", "0", "monitor_never_got_client_session_info") + "DNS lookup failure\n");
  EXPECT_TRUE(peer_->Requests().empty());
}

}  // namespace
}  // namespace qora::test
