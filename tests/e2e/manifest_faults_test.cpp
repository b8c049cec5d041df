// Manifests that no careful tool writes: a line far longer than the line buffer, ten thousand entries,
// and an entry that names a directory. Each ends in the repair question; here the user says No.
#include "e2e/agent_test.h"

namespace qora::test {
namespace {

const char kFailedTail[] = "Failed comparing checksum\nshowing message box for mismatching checksum\n"
                           "chose NOT to fix corrupt install now\n";

class ManifestFaultTest : public AgentTest {
 protected:
  std::wstring MakeInstall(const std::string& manifest) const {
    const std::wstring dir = work_ + L"\\install";
    MakeDirectories(dir + L"\\sub dir");
    WriteFileBytes(dir + L"\\one.txt", "123456789");
    WriteFileBytes(dir + L"\\checksum.txt", manifest);
    return dir;
  }

  // Starts the agent on this install with a client that stays, answers the repair question No, and
  // returns the log with its time lines masked.
  std::string RunAnsweringNo(const std::wstring& install, const std::wstring& program, DWORD boxWaitMillis) {
    StartAgent(L"-overrideModulePath " + install, program);
    const Launch client = WaitLaunch(1);
    const ULONGLONG deadline = GetTickCount64() + boxWaitMillis;
    while (!WaitBoxShown("QORA Error") && GetTickCount64() < deadline) {
    }
    EXPECT_TRUE(AnswerBox(L"QORA Error", false)->Wait().answered);
    EXPECT_EQ(WaitAgentExit(), 0u);
    EXPECT_EQ(WaitProcessExit(client.process, 0), kStillWaiting) << "the client goes on without the agent";
    EXPECT_TRUE(peer_->Requests().empty()) << "a run that failed verification sends no monitor event";
    return MaskTimes(AgentLog());
  }

  static std::string Opening(const std::wstring& program, const std::wstring& install) {
    return kRunLine + LaunchLines(program, {"-overrideModulePath", Utf8(install)}) +
           "expecting -overrideModulePath...\n" + "got overrideModulePath " + Utf8(install) + "\n" + kTimeLine +
           "overriding module path with " + Utf8(install) + "\n";
  }
};

TEST_F(ManifestFaultTest, LineOf10KilobytesIsMalformedAndTheGoodLinesAfterItAreNeverRead) {
  const std::string longLine = std::string(10240, '7') + " one.txt";
  const std::wstring install = MakeInstall(longLine + "\n3421780262 one.txt\n");
  const std::wstring program = ClientProgram({L"stay"});
  const std::string log = RunAnsweringNo(install, program, kWaitMillis);

  // Only the first 260 bytes of the line are kept; the failure names no file.
  EXPECT_EQ(log, Opening(program, install) + "Failed parsing string, line longer than 260 bytes: " +
                     longLine.substr(0, 260) + "\n" + "FindFirstFile failed, " + kFailedTail);
}

TEST_F(ManifestFaultTest, TenThousandEntriesWhoseLastFileIsMissingFailOnTheLast) {
  std::string manifest;
  for (int i = 0; i < 9999; ++i) manifest += "3421780262 one.txt\n";
  manifest += "5 missing.txt\n";
  const std::wstring install = MakeInstall(manifest);
  const std::wstring program = ClientProgram({L"stay"});
  // Every matching line is five log pieces, each opening the log file: this run takes a while.
  const std::string log = RunAnsweringNo(install, program, 580000);

  std::string matching;
  for (int i = 0; i < 9999; ++i) matching += "  matching one.txt 3421780262\n";
  EXPECT_EQ(log, Opening(program, install) + matching + "Failed generating checksum, error: Failed opening file, error: 2\n" +
                     "FindFirstFile failed, missing.txt" + kFailedTail);
}

TEST_F(ManifestFaultTest, EntryThatNamesADirectoryCannotBeCheckSummed) {
  const std::wstring install = MakeInstall("3421780262 one.txt\n5 sub dir\n");
  const std::wstring program = ClientProgram({L"stay"});
  const std::string log = RunAnsweringNo(install, program, kWaitMillis);

  // A directory cannot be opened as a file (5: access denied); the lookup finds it, size 0.
  EXPECT_EQ(log, Opening(program, install) + "  matching one.txt 3421780262\n" +
                     "Failed generating checksum, error: Failed opening file, error: 5\n" + kFailedTail);
}

}  // namespace
}  // namespace qora::test
