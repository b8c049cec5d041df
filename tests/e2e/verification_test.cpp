// Install verification and the repair offer end to end.
#include "e2e/agent_test.h"

namespace qora::test {
namespace {

const char kRepairQuestion[] =
    "Corrupt install found. Fix now?\nPress Yes to reinstall.\nPress No to proceed (QORA may not work properly).";
const char kRepairBoxStyle[] = "owner=none\nicon=shown\nbuttons=yes,no\n";
const char kPassed[] = "  matching one.txt 3421780262\n  matching two.txt 0\nNumber of files compared: 2\n";
const wchar_t kOpenedUrl[] = L"C:\\qora-tests\\opened-url.txt";

class VerificationTest : public AgentTest {
 protected:
  void SetUp() override {
    AgentTest::SetUp();
    DeleteFileIfPresent(kOpenedUrl);
  }

  // An installed product: a few files and, unless manifest is null, its checksum.txt.
  std::wstring MakeInstall(const char* manifest) const {
    const std::wstring dir = work_ + L"\\install";
    MakeDirectories(dir + L"\\sub dir");
    WriteFileBytes(dir + L"\\one.txt", "123456789");
    WriteFileBytes(dir + L"\\two.txt", "");
    WriteFileBytes(dir + L"\\sub dir\\four five.txt", "x");
    if (manifest != nullptr) WriteFileBytes(dir + L"\\checksum.txt", manifest);
    return dir;
  }

  // The log lines of "-overrideModulePath DIR" as the agent's arguments.
  static std::string OverrideLines(const std::wstring& program, const std::wstring& dir) {
    return LaunchLines(program, {"-overrideModulePath", Utf8(dir)}) + "expecting -overrideModulePath...\n" +
           "got overrideModulePath " + Utf8(dir) + "\n" + kTimeLine + "overriding module path with " + Utf8(dir) + "\n";
  }

  // The agent's manifest declares every Windows version up to 11, so its GetVersion gives the system's
  // true version, which RtlGetVersion gives every program. This test program has no manifest: its own
  // GetVersion would give 6.2 on Windows 8.1 and later.
  static std::string RepairUrl(const std::string& fileName, DWORD fileLength) {
    return "http://127.0.0.1/corrupt_install.php?file_name=" + fileName + "&os_version=" + TrueWindowsVersion() +
           "&file_length=" + std::to_string(fileLength);
  }

  static std::string TrueWindowsVersion() {
    typedef LONG(WINAPI * RtlGetVersionCall)(OSVERSIONINFOW*);
    // Through void*: a function pointer of one type may not be cast straight to another.
    const auto rtlGetVersion = reinterpret_cast<RtlGetVersionCall>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "RtlGetVersion")));
    OSVERSIONINFOW info = {};
    info.dwOSVersionInfoSize = sizeof info;
    if (rtlGetVersion == nullptr || rtlGetVersion(&info) != 0) return "unknown";
    return std::to_string(info.dwMajorVersion) + "." + std::to_string(info.dwMinorVersion);
  }

  static std::string WaitOpenedUrl() {
    const ULONGLONG deadline = GetTickCount64() + kWaitMillis;
    while (!FileExists(kOpenedUrl) && GetTickCount64() < deadline) Sleep(5);
    return ReadFileBytes(kOpenedUrl);
  }
};

TEST_F(VerificationTest, PassingCheckLetsTheRunGoOnAndLaterClientsStartInTheManifestDirectory) {
  const std::wstring install = MakeInstall("3421780262 one.txt\n0 two.txt\n");
  const std::wstring elsewhere = work_ + L"\\elsewhere";
  const std::wstring program = ClientProgram({L"set:crash,stay", L"tell:clean,exit:0"});
  StartAgent(L"-overrideModulePath " + elsewhere + L" -overrideModulePath " + install, program);
  const Launch first = WaitLaunch(1);
  ASSERT_TRUE(AnswerRestart(true)->Wait().answered);
  const Launch second = WaitLaunch(2);
  ASSERT_EQ(WaitAgentExit(), 0u);

  const std::string verifiedLaunch =
      LaunchLines(program, {"-overrideModulePath", Utf8(elsewhere), "-overrideModulePath", Utf8(install)}) +
      "expecting -overrideModulePath...\n" + "got overrideModulePath " + Utf8(elsewhere) + "\n" +
      "expecting -overrideModulePath...\n" + "got overrideModulePath " + Utf8(install) + "\n" + kTimeLine +
      "overriding module path with " + Utf8(install) + "\n" + kPassed + "Passed comparing checksum\n" + kTimeLine;
  EXPECT_EQ(MaskTimes(AgentLog()), kRunLine + verifiedLaunch + EndedWithoutSession("monitor_caught_crash") +
                                       kRestartYesLine + kRunLine + verifiedLaunch + EndedWithoutSession("monitor_clean"));
  EXPECT_NE(first.cwd, Utf8(install));
  EXPECT_EQ(second.cwd, Utf8(install)) << "the verification's directory change is never undone";
}

// Runs the manifest tool's Windows build and gives its exit code; its report goes to `report`.
DWORD RunManifestTool(const std::wstring& arguments, const std::wstring& report) {
  ChildProcess tool;
  if (!tool.Start(L"\"" + BinPath(L"qora-manifest.exe") + L"\" " + arguments, {}, report)) return kStillWaiting;
  return tool.WaitExit(kWaitMillis);
}

TEST_F(VerificationTest, TreeMadeByTheManifestToolPasses) {
  const std::wstring install = MakeInstall(nullptr);
  WriteFileBytes(install + L"\\sub dir\\MixedCase.DLL", "MZ");
  ASSERT_EQ(RunManifestTool(L"create " + install, work_ + L"\\create.txt"), 0u) << ReadFileBytes(work_ + L"\\create.txt");
  EXPECT_EQ(ReadFileBytes(install + L"\\checksum.txt"),
            "3421780262 one.txt\n2410715997 sub dir\\MixedCase.DLL\n2363233923 sub dir\\four five.txt\n0 two.txt\n");

  StartAgent(L"-overrideModulePath " + install, ClientProgram({L"tell:clean,exit:0"}));
  ASSERT_EQ(WaitAgentExit(), 0u);
  EXPECT_NE(AgentLog().find("  matching one.txt 3421780262\n  matching sub dir\\MixedCase.DLL 2410715997\n"
                            "  matching sub dir\\four five.txt 2363233923\n  matching two.txt 0\n"
                            "Number of files compared: 4\nPassed comparing checksum\n"),
            std::string::npos)
      << AgentLog();
}

TEST_F(VerificationTest, FileDamagedAfterTheManifestToolFailsAgentAndTool) {
  const std::wstring install = MakeInstall(nullptr);
  ASSERT_EQ(RunManifestTool(L"create " + install, work_ + L"\\create.txt"), 0u);
  WriteFileBytes(install + L"\\sub dir\\four five.txt", "y");
  EXPECT_EQ(RunManifestTool(L"verify " + install, work_ + L"\\verify.txt"), 1u);
  EXPECT_NE(ReadFileBytes(work_ + L"\\verify.txt").find("different sub dir\\four five.txt (line 2)"), std::string::npos)
      << ReadFileBytes(work_ + L"\\verify.txt");

  StartAgent(L"-overrideModulePath " + install, ClientProgram({L"stay"}));
  WaitLaunch(1);
  ASSERT_TRUE(AnswerBox(L"QORA Error", false)->Wait().answered);
  ASSERT_EQ(WaitAgentExit(), 0u);
  EXPECT_NE(AgentLog().find("NOT matching sub dir\\four five.txt 4225443349 (expected 2363233923)\n"
                            "Failed comparing checksum\n"),
            std::string::npos)
      << AgentLog();
}

TEST_F(VerificationTest, SkipBetweenOverrideAndItsDirectoryChecksNothing) {
  const std::wstring program = ClientProgram({L"tell:clean,exit:0"});
  StartAgent(L"-overrideModulePath -checksumSkip C:\\nowhere", program);
  const Launch client = WaitLaunch(1);
  ASSERT_EQ(WaitAgentExit(), 0u);

  EXPECT_EQ(AgentLog(), kRunLine + LaunchLines(program, {"-overrideModulePath", "-checksumSkip", "C:\\nowhere"}) +
                            "expecting -overrideModulePath...\n" + kSkipLine + "got overrideModulePath C:\\nowhere\n" +
                            EndedWithoutSession("monitor_clean"));
  EXPECT_EQ(client.commandLine, Utf8(program) + " -overrideModulePath -checksumSkip C:\\nowhere");
}

TEST_F(VerificationTest, OverrideWithoutADirectoryChecksTheAgentsOwnDirectory) {
  const std::wstring install = MakeInstall("3421780262 one.txt\n0 two.txt\n");
  const std::wstring agent = install + L"\\QORAQualityAgent.exe";
  CopyFileW(BinPath(L"QORAQualityAgent.exe").c_str(), agent.c_str(), FALSE);
  const std::wstring program = ClientProgram({L"tell:clean,exit:0"});
  StartAgentAt(agent, L"-overrideModulePath", {SetEnv(L"QORA_QA_PROGRAM", program)});
  ASSERT_EQ(WaitAgentExit(), 0u);

  EXPECT_EQ(MaskTimes(AgentLog()), kRunLine + LaunchLines(program, {"-overrideModulePath"}) +
                                       "expecting -overrideModulePath...\n" + kTimeLine +
                                       "CompareChecksum module path: " + Utf8(install) + "\n" + kPassed +
                                       "Passed comparing checksum\n" + kTimeLine + EndedWithoutSession("monitor_clean"));
}

TEST_F(VerificationTest, CorruptInstallThenNoLeavesTheClientRunningAndReportsNothing) {
  const std::wstring install = MakeInstall("3421780262 one.txt\n5 two.txt\n");
  const std::wstring program = ClientProgram({L"stay"});
  StartAgent(L"-overrideModulePath " + install, program);
  const Launch client = WaitLaunch(1);
  const BoxSeen seen = AnswerBox(L"QORA Error", false)->Wait();
  ASSERT_TRUE(seen.answered);
  ASSERT_EQ(WaitAgentExit(), 0u);

  EXPECT_EQ(seen.text, kRepairQuestion);
  EXPECT_EQ(seen.style, kRepairBoxStyle);
  EXPECT_EQ(MaskTimes(AgentLog()), kRunLine + OverrideLines(program, install) + "  matching one.txt 3421780262\n" +
                                       "NOT matching two.txt 0 (expected 5)\n" + "Failed comparing checksum\n" +
                                       "showing message box for mismatching checksum\n" +
                                       "chose NOT to fix corrupt install now\n");
  EXPECT_TRUE(peer_->Requests().empty()) << "a run that failed verification sends no monitor event";
  EXPECT_EQ(WaitProcessExit(client.process, 0), kStillWaiting) << "the client goes on without the agent";
}

TEST_F(VerificationTest, CorruptInstallThenYesEndsTheClientAndOpensTheRepairPage) {
  const std::wstring install = MakeInstall("0 two.txt\n5 sub dir\\four five.txt\n");
  const std::wstring program = ClientProgram({L"stay"});
  StartAgent(L"-overrideModulePath " + install, program);
  const Launch client = WaitLaunch(1);
  ASSERT_TRUE(AnswerBox(L"QORA Error", true)->Wait().answered);
  ASSERT_EQ(WaitAgentExit(), 0u);

  const std::string url = RepairUrl("sub dir\\four five.txt", 1);
  EXPECT_EQ(WaitOpenedUrl(), url);
  EXPECT_EQ(WaitProcessExit(client.process, kWaitMillis), 4u);
  EXPECT_EQ(MaskTimes(AgentLog()), kRunLine + OverrideLines(program, install) + "  matching two.txt 0\n" +
                                       "NOT matching sub dir\\four five.txt 2363233923 (expected 5)\n" +
                                       "Failed comparing checksum\n" +
                                       "showing message box for mismatching checksum\n" + "killing client process\n" +
                                       "chose to fix now, and opening " + url + "\n");
  EXPECT_TRUE(peer_->Requests().empty());
}

TEST_F(VerificationTest, YesWithoutAClientAndWithoutAManifestOpensThePageForNoFile) {
  const std::wstring install = MakeInstall(nullptr);
  const std::wstring program = work_ + L"\\missing.exe";
  StartAgent(L"-overrideModulePath " + install, program);
  ASSERT_TRUE(AnswerBox(L"QORA Error", true)->Wait().answered);
  ASSERT_EQ(WaitAgentExit(), 0u);

  const std::string url = RepairUrl("", 0);
  EXPECT_EQ(WaitOpenedUrl(), url);
  EXPECT_EQ(MaskTimes(AgentLog()), kRunLine + LaunchLines(program, {"-overrideModulePath", Utf8(install)}) +
                                       "Error creating process: (2)\n" + "expecting -overrideModulePath...\n" +
                                       "got overrideModulePath " + Utf8(install) + "\n" + kTimeLine +
                                       "overriding module path with " + Utf8(install) + "\n" +
                                       "Failed opening file checksum.txt, error: 2\n" + "Failed comparing checksum\n" +
                                       "showing message box for mismatching checksum\n" +
                                       "chose to fix now, and opening " + url + "\n");
}

TEST_F(VerificationTest, QuoteInAFailingNameCannotEndTheBrowsersArgument) {
  const std::wstring install = MakeInstall("5 x\" --evil \"y\n");
  const std::wstring program = ClientProgram({L"stay"});
  StartAgent(L"-overrideModulePath " + install, program);
  ASSERT_TRUE(AnswerBox(L"QORA Error", true)->Wait().answered);
  ASSERT_EQ(WaitAgentExit(), 0u);

  // The browser gets one argument, the whole URL, with the quotes as %22.
  EXPECT_EQ(WaitOpenedUrl(), RepairUrl("x%22 --evil %22y", 0));
}

}  // namespace
}  // namespace qora::test
