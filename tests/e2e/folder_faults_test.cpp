// The agent's folders in trouble: the "QORA" folder taken away mid-run, a log file that another program
// holds, application-data folders and an install folder whose paths hold non-ASCII letters.
#include "e2e/agent_test.h"
#include "support/app_data_override.h"
#include "support/debug_capture.h"

namespace qora::test {
namespace {

// A 16-bit text as the agent's 8-bit calls see it: in the ANSI code page, '?' for what it cannot hold.
std::string Ansi(const std::wstring& text) {
  const int size = WideCharToMultiByte(CP_ACP, 0, text.c_str(), -1, NULL, 0, NULL, NULL);
  std::string out(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(CP_ACP, 0, text.c_str(), -1, &out[0], size, NULL, NULL);
  out.resize(out.size() - 1);
  return out;
}

class FolderFaultTest : public AgentTest {
 protected:
  // A client that writes 731 and 52, waits for "go", and shuts down cleanly.
  std::wstring CleanClient() {
    WorkFile(L"ids", kIds);
    return ClientProgram({L"session:ids,wait:go,tell:clean,exit:0"});
  }

  static std::string CleanRun(const std::wstring& program) {
    return kRunLine + SkippedLaunch(program, {}) + Echo(kIds) + SessionLine("731", "52") +
           RequestLine("731", "52", "monitor_start") + RequestLine("731", "52", "monitor_clean");
  }

  // What standard output gets of CleanRun: the 8-bit pieces only.
  static std::string CleanRunStdout() {
    return std::string(kRunLine) + "\n" + "adding command arg \n" + "client command line: ''\n" + "got QA arg \n" +
           Echo(kIds) + SessionLine("731", "52") + RequestLine("731", "52", "monitor_start") +
           RequestLine("731", "52", "monitor_clean");
  }

  void ExpectCleanRunReported() const {
    ExpectReceived((std::vector<std::string>{Request("731", "52", "monitor_start"),
                                             Request("731", "52", "monitor_clean")}));
  }

  // Runs the agent with CleanClient under the debugger, and returns every text it handed to the debugger.
  std::vector<std::string> DebuggedCleanRun(const std::wstring& program) {
    const std::string start = Request("731", "52", "monitor_start");
    const DebugRun run = RunUnderDebugger(
        L"\"" + BinPath(L"QORAQualityAgent.exe") + L"\" " + kSkip,
        {SetEnv(L"QORA_QA_PROGRAM", program), SetEnv(L"QORA_QA_ONE_SECOND_MILLIS", L"10")},
        work_ + L"\\agent-stdout.txt", AgentLogPath(), kWaitMillis, [&](const DebugText& text) {
          if (text.text == start) Trigger(L"go");
        });
    EXPECT_TRUE(run.exited);
    EXPECT_EQ(run.exitCode, 0u);
    std::vector<std::string> texts;
    for (const DebugText& text : run.texts) texts.push_back(text.text);
    return texts;
  }

  // Checks that every piece in `texts` was followed by the two open-failure texts, and returns the
  // pieces joined, as the log file would have held them.
  static std::string PiecesEachFollowedBy(const std::vector<std::string>& texts, const std::string& error,
                                          const std::string& path) {
    std::string pieces;
    for (size_t i = 0; i < texts.size(); i += 3) {
      pieces += texts[i];
      EXPECT_LT(i + 2, texts.size()) << "piece " << i << " lacks its failure texts";
      if (i + 2 >= texts.size()) break;
      EXPECT_EQ(texts[i + 1], "cannot open file, error code: " + error) << "after " << texts[i];
      EXPECT_EQ(texts[i + 2], "log file: " + path) << "after " << texts[i];
    }
    return pieces;
  }
};

TEST_F(FolderFaultTest, QoraFolderRemovedMidRunLosesThePiecesUntilItIsMadeAgain) {
  WorkFile(L"ids", kIds);
  const std::wstring program =
      ClientProgram({L"session:ids,wait:gone,set:crash,stay", L"session:ids,wait:go,tell:clean,exit:0"});
  StartAgent(kSkip, program);
  ASSERT_TRUE(peer_->WaitConnections(1, kWaitMillis));
  // The agent holds no file of the folder between its pieces, and logs nothing while it waits.
  RemoveTree(QoraFolder());
  ASSERT_FALSE(FileExists(QoraFolder()));
  Trigger(L"gone");
  ASSERT_TRUE(WaitBoxShown("Restart QORA?"));
  EXPECT_FALSE(FileExists(QoraFolder())) << "the agent never makes its folder";
  ASSERT_TRUE(peer_->WaitConnections(2, kWaitMillis)) << "the crash was reported all the same";
  MakeDirectories(QoraFolder());
  ASSERT_TRUE(AnswerRestart(true)->Wait().answered);
  ASSERT_TRUE(peer_->WaitConnections(3, kWaitMillis));
  Trigger(L"go");
  ASSERT_EQ(WaitAgentExit(), 0u);

  // The first piece written once the folder is back makes a new file and every later one is appended.
  EXPECT_EQ(AgentLog(), kRestartYesLine + CleanRun(program));
  ExpectReceived({Request("731", "52", "monitor_start"), Request("731", "52", "monitor_caught_crash"),
                  Request("731", "52", "monitor_start"), Request("731", "52", "monitor_clean")});
  // Standard output missed nothing of the 8-bit pieces while the folder was gone.
  EXPECT_NE(AgentStdout().find(RequestLine("731", "52", "monitor_caught_crash")), std::string::npos);
}

TEST_F(FolderFaultTest, LogFileHeldWithoutSharingForTheWholeRunLeavesItUntouchedAndTheRunWhole) {
  const std::string held = "held by another program\n";
  HANDLE holder = CreateFileW(AgentLogPath().c_str(), GENERIC_READ | GENERIC_WRITE, 0, NULL, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, NULL);
  ASSERT_NE(holder, INVALID_HANDLE_VALUE);
  DWORD written = 0;
  WriteFile(holder, held.data(), static_cast<DWORD>(held.size()), &written, NULL);
  const std::wstring program = CleanClient();
  const std::vector<std::string> texts = DebuggedCleanRun(program);
  CloseHandle(holder);

  // Each piece reached the debugger and was then refused by the file: 32 is the sharing violation.
  EXPECT_EQ(PiecesEachFollowedBy(texts, "32", Utf8(AgentLogPath())), CleanRun(program));
  EXPECT_EQ(AgentLog(), held);
  EXPECT_EQ(AgentStdout(), CleanRunStdout());
  ExpectCleanRunReported();
}

TEST_F(FolderFaultTest, AppDataFolderWithALetterOfTheAnsiCodePageHoldsTheLogAndTheSessionFile) {
  const std::wstring usualLog = AgentLogPath();
  const std::wstring appData = work_ + L"\\appdata-\u00f6\\Roaming";
  MakeDirectories(appData + L"\\QORA");
  AppDataOverride override(appData);
  ASSERT_EQ(QoraFolder(), appData + L"\\QORA");
  const std::wstring program = CleanClient();
  StartAgent(kSkip, program);
  ASSERT_TRUE(peer_->WaitConnections(1, kWaitMillis));
  Trigger(L"go");
  ASSERT_EQ(WaitAgentExit(), 0u);

  // 'ö' is in the ANSI code page, so the log's 8-bit path names the folder exactly.
  EXPECT_EQ(Ansi(appData).find('?'), std::string::npos);
  EXPECT_EQ(ReadFileBytes(appData + L"\\QORA\\QORAQualityAgent.log"), CleanRun(program));
  EXPECT_FALSE(FileExists(usualLog));
  ExpectCleanRunReported();  // the session file was found there too
}

TEST_F(FolderFaultTest, AppDataFolderWithLettersOutsideTheAnsiCodePageLosesTheLogButNotTheRun) {
  const std::wstring usualLog = AgentLogPath();
  const std::wstring appData = work_ + L"\\appdata-\u65e5\u672c\\Roaming";
  MakeDirectories(appData + L"\\QORA");
  AppDataOverride override(appData);
  const std::wstring program = CleanClient();
  const std::vector<std::string> texts = DebuggedCleanRun(program);

  // The 8-bit folder holds '?' for each letter the code page lacks; no file can have such a name (123
  // is the invalid-name error), so every piece is refused by the file sink and nothing is written
  // anywhere. The session file goes by the 16-bit folder and is found: the run is reported whole.
  const std::string ansiLog = Ansi(appData + L"\\QORA\\QORAQualityAgent.log");
  EXPECT_NE(ansiLog.find("appdata-??\\Roaming"), std::string::npos) << ansiLog;
  EXPECT_EQ(PiecesEachFollowedBy(texts, "123", ansiLog), CleanRun(program));
  EXPECT_FALSE(FileExists(appData + L"\\QORA\\QORAQualityAgent.log"));
  EXPECT_FALSE(FileExists(usualLog));
  EXPECT_EQ(AgentStdout(), CleanRunStdout());
  ExpectCleanRunReported();
}

TEST_F(FolderFaultTest, AgentInstalledInAFolderWithBlanksAndNonAsciiLettersChecksAndStartsItsClient) {
  const std::wstring install = work_ + L"\\Pr\u00f6gram F\u00efles \u65e5\u672c";
  MakeDirectories(install);
  CopyFileW(BinPath(L"QORAQualityAgent.exe").c_str(), (install + L"\\QORAQualityAgent.exe").c_str(), FALSE);
  CopyFileW(BinPath(L"sample_client.exe").c_str(), (install + L"\\QORAClient.exe").c_str(), FALSE);
  WriteFileBytes(install + L"\\one.txt", "123456789");
  WriteFileBytes(install + L"\\checksum.txt", "3421780262 one.txt\n");
  const std::wstring clientArguments = L"--qa-dir=" + work_ + L" --qa-1=tell:clean,exit:0";
  StartAgentAt(install + L"\\QORAQualityAgent.exe", clientArguments, {UnsetEnv(L"QORA_QA_PROGRAM")});
  const Launch client = WaitLaunch(1);
  ASSERT_EQ(WaitAgentExit(), 0u);

  EXPECT_EQ(client.commandLine, "QORAClient.exe " + Utf8(clientArguments));
  // The directory reaches the log in the ANSI code page: 'ö' and 'ï' as themselves, the rest as '?'.
  EXPECT_EQ(MaskTimes(AgentLog()), std::string(kRunLine) + "env var QORA_QA_PROGRAM is not set\n" +
                                       "adding command arg --qa-dir=" + Utf8(work_) + "\n" +
                                       "adding command arg --qa-1=tell:clean,exit:0\n" +
                                       "client command line: 'QORAClient.exe " + Utf8(clientArguments) + "'\n" +
                                       kTimeLine + "CompareChecksum module path: " + Ansi(install) + "\n" +
                                       "  matching one.txt 3421780262\n" + "Number of files compared: 1\n" +
                                       "Passed comparing checksum\n" + kTimeLine + EndedWithoutSession("monitor_clean"));
}

}  // namespace
}  // namespace qora::test
