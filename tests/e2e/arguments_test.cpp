// How the agent's own arguments and QORA_QA_PROGRAM become the client's command line.
#include "e2e/agent_test.h"

namespace qora::test {
namespace {

class ArgumentsTest : public AgentTest {
 protected:
  // A copy of the agent with the sample client beside it as QORAClient.exe, as a product installs them.
  std::wstring InstallAgentWithClient() {
    const std::wstring installDir = work_ + L"\\install";
    MakeDirectories(installDir);
    CopyFileW(BinPath(L"QORAQualityAgent.exe").c_str(), (installDir + L"\\QORAQualityAgent.exe").c_str(), FALSE);
    CopyFileW(BinPath(L"sample_client.exe").c_str(), (installDir + L"\\QORAClient.exe").c_str(), FALSE);
    return installDir + L"\\QORAQualityAgent.exe";
  }
};

TEST_F(ArgumentsTest, ArgumentsGoOnInOrderUnquotedAndShowDialogOnlyOnTheFirstLaunch) {
  const std::wstring program = ClientProgram({L"set:crash,stay", L"tell:clean,exit:0"});
  StartAgent(L"-checksumSkip a \"b c\" \"\" -showdialog -showDialog2 -show -showDialog d", program);
  const Launch first = WaitLaunch(1);
  ASSERT_TRUE(AnswerRestart(true)->Wait().answered);
  const Launch second = WaitLaunch(2);
  ASSERT_EQ(WaitAgentExit(), 0u);

  EXPECT_EQ(first.commandLine, Utf8(program) + " -checksumSkip a b c  -showdialog -showDialog2 -show -showDialog d");
  EXPECT_EQ(second.commandLine, Utf8(program) + " -checksumSkip a b c  -showdialog -showDialog2 -show d");
  EXPECT_EQ(AgentLog(),
            kRunLine + SkippedLaunch(program, {"a", "b c", "", "-showdialog", "-showDialog2", "-show", "-showDialog", "d"}) +
                EndedWithoutSession("monitor_caught_crash") + kRestartYesLine + kRunLine +
                SkippedLaunch(program, {"a", "b c", "", "-showdialog", "-showDialog2", "-show", "d"}) +
                EndedWithoutSession("monitor_clean"));
}

class LongCommandLineTest : public ArgumentsTest, public ::testing::WithParamInterface<size_t> {};

// The agent's whole command line is this long; 32,000 is near the most a process can be given.
TEST_P(LongCommandLineTest, ClientsCommandLineIsCutAt1024Characters) {
  const std::wstring program = ClientProgram({L"tell:clean,exit:0"});
  const std::wstring agentStart = L"\"" + BinPath(L"QORAQualityAgent.exe") + L"\" -checksumSkip short ";
  const std::string longArgument(GetParam() - agentStart.size(), 'x');
  StartAgent(L"-checksumSkip short " + Widen(longArgument), program);
  const Launch client = WaitLaunch(1);
  ASSERT_EQ(WaitAgentExit(), 0u);

  const std::string cut = (Utf8(program) + " -checksumSkip short " + longArgument).substr(0, 1024);
  EXPECT_EQ(client.commandLine, cut);
  // The long argument and the command line need more than the 520 bytes that a 16-bit piece may take
  // in the log file, so the file shows the lines without them.
  EXPECT_EQ(AgentLog(), std::string(kRunLine) + "env var QORA_QA_PROGRAM: " + Utf8(program) + "\n" +  //
                            "adding command arg -checksumSkip\n" + "adding command arg short\n" + "adding command arg \n" +
                            "client command line: ''\n" + kSkipLine +
                            EndedWithoutSession("monitor_clean"));
}

INSTANTIATE_TEST_SUITE_P(Lengths, LongCommandLineTest, ::testing::Values(1200, 32000));

TEST_F(ArgumentsTest, WithoutQoraQaProgramTheClientBesideTheAgentIsStarted) {
  const std::wstring agent = InstallAgentWithClient();
  const std::wstring clientArguments = L"-checksumSkip --qa-dir=" + work_ + L" --qa-1=tell:clean,exit:0";
  StartAgentAt(agent, clientArguments, {UnsetEnv(L"QORA_QA_PROGRAM")});
  const Launch client = WaitLaunch(1);
  ASSERT_EQ(WaitAgentExit(), 0u);

  EXPECT_EQ(client.commandLine, "QORAClient.exe " + Utf8(clientArguments));
  EXPECT_EQ(AgentLog(), std::string(kRunLine) + "env var QORA_QA_PROGRAM is not set\n" +
                            "adding command arg -checksumSkip\n" + "adding command arg --qa-dir=" + Utf8(work_) + "\n" +
                            "adding command arg --qa-1=tell:clean,exit:0\n" +
                            "client command line: 'QORAClient.exe " + Utf8(clientArguments) + "'\n" + kSkipLine +
                            EndedWithoutSession("monitor_clean"));
}

TEST_F(ArgumentsTest, QoraQaProgramTooLongForItsBufferFallsBackToTheClientBesideTheAgent) {
  const std::wstring agent = InstallAgentWithClient();
  const std::wstring clientArguments = L"-checksumSkip --qa-dir=" + work_ + L" --qa-1=tell:clean,exit:0";
  const std::wstring tooLong = L"C:\\" + std::wstring(597, L'p');  // 600 characters
  StartAgentAt(agent, clientArguments, {SetEnv(L"QORA_QA_PROGRAM", tooLong)});
  const Launch client = WaitLaunch(1);
  ASSERT_EQ(WaitAgentExit(), 0u);

  EXPECT_EQ(client.commandLine, "QORAClient.exe " + Utf8(clientArguments));
  EXPECT_EQ(AgentLog(), std::string(kRunLine) +
                            "env var QORA_QA_PROGRAM is too long (600 characters, at most 511 fit), "
                            "using QORAClient.exe\n" +
                            "adding command arg -checksumSkip\n" + "adding command arg --qa-dir=" + Utf8(work_) + "\n" +
                            "adding command arg --qa-1=tell:clean,exit:0\n" +
                            "client command line: 'QORAClient.exe " + Utf8(clientArguments) + "'\n" + kSkipLine +
                            EndedWithoutSession("monitor_clean"));
}

}  // namespace
}  // namespace qora::test
