// Session files that are not what a careful client writes: a huge one, and one caught half-written.
#include "e2e/agent_test.h"

namespace qora::test {
namespace {

class SessionFaultTest : public AgentTest {};

TEST_F(SessionFaultTest, SessionFileOfOneMebibyteIsReadForItsFirst1024BytesOnly) {
  std::string big = "731\n52\n";
  big.resize(1 << 20, 'z');
  WorkFile(L"big", big);
  const std::wstring program = ClientProgram({L"session:big,wait:go,tell:clean,exit:0"});
  StartAgent(kSkip, program);
  ASSERT_TRUE(peer_->WaitConnections(1, kWaitMillis));
  Trigger(L"go");
  ASSERT_EQ(WaitAgentExit(), 0u);

  EXPECT_EQ(AgentLog(), kRunLine + SkippedLaunch(program, {}) + Echo(big.substr(0, 1024)) + SessionLine("731", "52") +
                            RequestLine("731", "52", "monitor_start") + RequestLine("731", "52", "monitor_clean"));
  ExpectReceived((std::vector<std::string>{Request("731", "52", "monitor_start"),
                                           Request("731", "52", "monitor_clean")}));
}

// Takes as many copies of `echo` as the log holds at `at`, and moves past them.
size_t SkipEchoes(const std::string& log, size_t& at, const std::string& echo) {
  size_t count = 0;
  while (log.compare(at, echo.size(), echo) == 0) {
    at += echo.size();
    ++count;
  }
  return count;
}

TEST_F(SessionFaultTest, SessionFileStillBeingWrittenIsReadAgainUntilItParses) {
  WorkFile(L"head", "731\n");
  WorkFile(L"tail", "5\n");
  const std::wstring program = ClientProgram({L"append:head,wait:go,append:tail,wait:go2,tell:clean,exit:0"});
  StartAgent(kSkip, program);
  ASSERT_TRUE(WaitLogContains(Echo("731\n")));
  Trigger(L"go");
  ASSERT_TRUE(peer_->WaitConnections(1, kWaitMillis));
  Trigger(L"go2");
  ASSERT_EQ(WaitAgentExit(), 0u);

  // The agent may look while a write is under way: at the empty file just made, and at the tail's digit
  // before its line feed. Whatever it caught, the run goes on with the identifiers once they are there.
  const std::string log = AgentLog();
  const std::string before = kRunLine + SkippedLaunch(program, {});
  ASSERT_EQ(log.compare(0, before.size(), before), 0) << log;
  size_t at = before.size();
  SkipEchoes(log, at, Echo(""));
  EXPECT_GE(SkipEchoes(log, at, Echo("731\n")), 1u) << log;
  const bool wholeTail = log.compare(at, Echo("731\n5\n").size(), Echo("731\n5\n")) == 0;
  const std::string lastEcho = wholeTail ? Echo("731\n5\n") : Echo("731\n5");
  EXPECT_EQ(log.substr(at), lastEcho + SessionLine("731", "5") + RequestLine("731", "5", "monitor_start") +
                                RequestLine("731", "5", "monitor_clean"));
  ExpectReceived((std::vector<std::string>{Request("731", "5", "monitor_start"),
                                           Request("731", "5", "monitor_clean")}));
}

}  // namespace
}  // namespace qora::test
