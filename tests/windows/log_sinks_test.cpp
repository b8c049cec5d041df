// The log's three sinks, seen from outside: log_probe writes pieces through the agent's log code while
// this test runs it as a debuggee, so at each debugger-output text the probe is stopped and the test
// can see how far its standard output and the log file have come.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "support/debug_capture.h"
#include "support/files.h"

namespace qora::test {
namespace {

class LogSinksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    work_ = FreshWorkDir("LogSinksTest");
    MakeDirectories(QoraFolder());
    DeleteFileIfPresent(AgentLogPath());
  }
  void TearDown() override { MakeDirectories(QoraFolder()); }

  DebugRun RunProbe(const std::wstring& pieces, const std::function<void(const DebugText&)>& onText = nullptr) {
    DebugRun run = RunUnderDebugger(L"\"" + BinPath(L"log_probe.exe") + L"\" " + pieces, {}, StdoutPath(),
                                    AgentLogPath(), 30000, onText);
    EXPECT_TRUE(run.exited);
    EXPECT_EQ(run.exitCode, 0u);
    return run;
  }

  std::wstring StdoutPath() const { return work_ + L"\\stdout.txt"; }

  static std::vector<std::string> Texts(const DebugRun& run) {
    std::vector<std::string> texts;
    for (const DebugText& text : run.texts) texts.push_back(text.text);
    return texts;
  }

  std::wstring work_;
};

TEST_F(LogSinksTest, EachPieceGoesToDebuggerThenStandardOutputThenFile) {
  WriteFileBytes(AgentLogPath(), "log of an earlier agent\n");
  const DebugRun run = RunProbe(L"a:label w:caf%E9 a:%0A n:4294967295 f:file-only");

  // Wine hands 16-bit debugger output on in the ANSI code page, as Windows does for a debugger that
  // does not ask for 16-bit texts.
  EXPECT_EQ(Texts(run), (std::vector<std::string>{"label", "caf\xE9", "\n", "4294967295"}));
  ASSERT_EQ(run.texts.size(), 4u);
  // When "label" reaches the debugger, no sink has it yet and the old log is still whole.
  EXPECT_EQ(run.texts[0].stdoutBytes, 0u);
  EXPECT_EQ(run.texts[0].logBytes, 24u);
  // Each later piece finds the previous one in every sink it goes to; 16-bit pieces skip standard output.
  EXPECT_EQ(run.texts[1].stdoutBytes, 5u);
  EXPECT_EQ(run.texts[1].logBytes, 5u);
  EXPECT_EQ(run.texts[2].stdoutBytes, 5u);
  EXPECT_EQ(run.texts[2].logBytes, 9u);
  EXPECT_EQ(run.texts[3].stdoutBytes, 6u);
  EXPECT_EQ(run.texts[3].logBytes, 10u);

  EXPECT_EQ(ReadFileBytes(StdoutPath()), "label\n4294967295");
  EXPECT_EQ(ReadFileBytes(AgentLogPath()), "labelcaf\xE9\n4294967295file-only");
}

TEST_F(LogSinksTest, MissingQoraFolderGivesTwoDebuggerTextsPerPieceAndCreatesNothing) {
  RemoveTree(QoraFolder());
  const DebugRun run = RunProbe(L"a:one w:two");

  const std::string logPath = Utf8(AppDataFolder()) + "\\QORA\\QORAQualityAgent.log";
  EXPECT_EQ(Texts(run), (std::vector<std::string>{"one", "cannot open file, error code: 3", "log file: " + logPath,
                                                  "two", "cannot open file, error code: 3", "log file: " + logPath}));
  EXPECT_FALSE(FileExists(QoraFolder()));
  EXPECT_EQ(ReadFileBytes(StdoutPath()), "one");
}

TEST_F(LogSinksTest, FailedFirstOpenLeavesTheOldLogAndLaterPiecesAppend) {
  WriteFileBytes(AgentLogPath(), "old ");
  HANDLE holder = CreateFileW(AgentLogPath().c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
  ASSERT_NE(holder, INVALID_HANDLE_VALUE);
  const DebugRun run = RunProbe(L"a:one a:two", [&](const DebugText& text) {
    if (text.text.rfind("log file: ", 0) == 0 && holder != INVALID_HANDLE_VALUE) {
      CloseHandle(holder);  // the first open has failed; let the next piece in
      holder = INVALID_HANDLE_VALUE;
    }
  });
  if (holder != INVALID_HANDLE_VALUE) CloseHandle(holder);

  const std::vector<std::string> texts = Texts(run);
  ASSERT_EQ(texts.size(), 4u);
  EXPECT_EQ(texts[1], "cannot open file, error code: 32");
  EXPECT_EQ(ReadFileBytes(AgentLogPath()), "old two");
}

TEST_F(LogSinksTest, EmptyFirstPieceStillEmptiesTheFile) {
  WriteFileBytes(AgentLogPath(), "log of an earlier agent\n");
  RunProbe(L"a:");
  EXPECT_TRUE(FileExists(AgentLogPath()));
  EXPECT_EQ(ReadFileBytes(AgentLogPath()), "");
}

TEST_F(LogSinksTest, WidePieceThatDoesNotConvertInto520BytesReachesTheDebuggerOnly) {
  const DebugRun run = RunProbe(L"a:[ W:519 a:| W:520 a:]");
  ASSERT_EQ(run.texts.size(), 5u);
  EXPECT_EQ(run.texts[3].text, std::string(520, 'x'));
  EXPECT_EQ(ReadFileBytes(AgentLogPath()), "[" + std::string(519, 'x') + "|]");
}

TEST_F(LogSinksTest, CurrentTimeIsNinePiecesWithoutPadding) {
  const DebugRun run = RunProbe(L"t");
  ASSERT_EQ(run.texts.size(), 9u);
  EXPECT_EQ(run.texts[0].text, "current time is ");
  EXPECT_EQ(run.texts[8].text, "\n");
  const std::regex line("current time is (0|[1-9][0-9]?):(0|[1-9][0-9]?):(0|[1-9][0-9]?)\\.(0|[1-9][0-9]{0,2})\n");
  const std::string logged = ReadFileBytes(AgentLogPath());
  EXPECT_TRUE(std::regex_match(logged, line)) << logged;
  EXPECT_EQ(ReadFileBytes(StdoutPath()), logged);
}

}  // namespace
}  // namespace qora::test
