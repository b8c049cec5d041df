// The client kit against the real agent. The sample client writes its session file and sets its events
// through the kit in every whole-agent test; here its last-chance filter meets a real crash.
#include "e2e/agent_test.h"

namespace qora::test {
namespace {

using ClientKitTest = AgentTest;

TEST_F(ClientKitTest, UnhandledCrashIsReportedAsLastChanceAndStillEndsTheClient) {
  WorkFile(L"ids", "731\n52\n");
  StartAgent(kSkip, ClientProgram({L"session:ids,wait:go,fault"}));
  const Launch client = WaitLaunch(1);
  ASSERT_TRUE(peer_->WaitConnections(1, kWaitMillis));
  Trigger(L"go");
  ASSERT_TRUE(AnswerRestart(false)->Wait().answered);
  ASSERT_EQ(WaitAgentExit(), 0u);

  ExpectReceived({Request("731", "52", "monitor_start"), Request("731", "52", "monitor_caught_last_chance_exception")});
  EXPECT_EQ(WaitProcessExit(client.process, kWaitMillis), static_cast<DWORD>(EXCEPTION_ACCESS_VIOLATION))
      << "the crash went on to the system's own handling";
  EXPECT_TRUE(FileExists(work_ + L"\\own-filter-ran")) << "the filter installed before the kit's still ran";
}

}  // namespace
}  // namespace qora::test
