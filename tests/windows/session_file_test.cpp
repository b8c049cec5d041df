// Reading the client's session file, and the session wait, against the real file and a real client.
#include <gtest/gtest.h>

#include <string>

#include "reporting/win/session_file.h"
#include "reporting/win/session_wait.h"
#include "support/files.h"
#include "support/processes.h"
#include "windows/logged_by.h"
#include "windows/watched_client.h"

namespace qora {
namespace {

std::string Echo(const std::string& bytes) { return "BEGIN BUFFER:" + bytes + ":END BUFFER\n"; }

class SessionFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    work_ = qora::test::FreshWorkDir("SessionFileTest");
    qora::test::StartFreshAgentLog();
    qora::test::DeleteFileIfPresent(qora::test::SessionFilePath());
    record_ = NewMonitoredClient();
    CopyBounded(session_.csid, "0");
    CopyBounded(session_.cid, "0");
  }
  void TearDown() override {
    qora::test::ForgetWatchedClient(record_);
    qora::test::DeleteFileIfPresent(qora::test::SessionFilePath());
  }

  std::wstring work_;
  MonitoredClient record_;
  ClientSession session_;
};

TEST_F(SessionFileTest, ReadsOnceAndEchoesTheBytesUpToTheFirstNul) {
  const std::string over1024 = "731\n52\n" + std::string(1100, 'z');
  const std::string cidPast1024 = "731" + std::string(1030, ' ') + "52";
  const struct {
    const char* name;
    bool present;
    std::string bytes;
    bool found;
    const char* csid;
    const char* cid;
    std::string logged;
  } cases[] = {
      {"missing", false, "", false, "0", "0", ""},
      {"both ids", true, "731\n52\n", true, "731", "52", Echo("731\n52\n")},
      {"NUL between the ids", true, std::string("731\0" "52", 6), true, "731", "52", Echo("731")},
      {"empty", true, "", false, "", "", Echo("")},
      {"digits only", true, "731", false, "731", "", Echo("731")},
      {"over 1024 bytes", true, over1024, true, "731", "52", Echo(over1024.substr(0, 1024))},
      {"client id past 1024 bytes", true, cidPast1024, false, "731", "", Echo(cidPast1024.substr(0, 1024))},
  };
  for (const auto& c : cases) {
    CopyBounded(session_.csid, "0");
    CopyBounded(session_.cid, "0");
    if (c.present) {
      qora::test::WriteFileBytes(qora::test::SessionFilePath(), c.bytes);
    } else {
      qora::test::DeleteFileIfPresent(qora::test::SessionFilePath());
    }
    bool found = false;
    EXPECT_EQ(qora::test::LoggedBy([&] { found = ReadClientSession(session_); }), c.logged) << c.name;
    EXPECT_EQ(found, c.found) << c.name;
    EXPECT_STREQ(session_.csid.chars, c.csid) << c.name;
    EXPECT_STREQ(session_.cid.chars, c.cid) << c.name;
  }
}

TEST_F(SessionFileTest, FileHeldWithoutReadSharingIsNotReadAndNothingIsLogged) {
  HANDLE held = CreateFileW(qora::test::SessionFilePath().c_str(), GENERIC_WRITE, 0, NULL, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, NULL);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  DWORD written = 0;
  WriteFile(held, "731\n52\n", 7, &written, NULL);
  bool found = true;
  EXPECT_EQ(qora::test::LoggedBy([&] { found = ReadClientSession(session_); }), "");
  CloseHandle(held);
  EXPECT_FALSE(found);
  EXPECT_STREQ(session_.csid.chars, "0");
  EXPECT_STREQ(session_.cid.chars, "0");
}

TEST_F(SessionFileTest, WaitReadsAFileThatNeverParses300TimesThenTheSessionNeverCame) {
  ASSERT_TRUE(qora::test::StartWatchedClient(work_, L"stay", record_));
  qora::test::WriteFileBytes(qora::test::SessionFilePath(), "0");
  ClientStatus status = ClientStatus::CaughtCrash;
  SessionWaitEnding ending = SessionWaitEnding::GotSession;
  const ULONGLONG started = GetTickCount64();
  const std::string logged = qora::test::LoggedBy([&] { ending = WaitForClientSession(record_, 2, session_, status); });

  EXPECT_EQ(ending, SessionWaitEnding::NeverGot);
  EXPECT_EQ(status, ClientStatus::StillRunning);
  std::string echoes;
  for (int i = 0; i < 300; ++i) echoes += Echo("0");
  EXPECT_EQ(logged, echoes + "start: csid:0, cid:\n");
  EXPECT_GE(GetTickCount64() - started, 600u);  // 300 sleeps of 2 ms
}

TEST_F(SessionFileTest, WaitEndsAtTheFirstReadWhenTheFileIsThere) {
  ASSERT_TRUE(qora::test::StartWatchedClient(work_, L"stay", record_));
  qora::test::WriteFileBytes(qora::test::SessionFilePath(), "731\n52\n");
  ClientStatus status = ClientStatus::CaughtCrash;
  SessionWaitEnding ending = SessionWaitEnding::NeverGot;
  const ULONGLONG started = GetTickCount64();
  const std::string logged =
      qora::test::LoggedBy([&] { ending = WaitForClientSession(record_, 20000, session_, status); });

  EXPECT_EQ(ending, SessionWaitEnding::GotSession);
  EXPECT_EQ(status, ClientStatus::StillRunning);
  EXPECT_EQ(logged, Echo("731\n52\n") + "start: csid:731, cid:52\n");
  EXPECT_LT(GetTickCount64() - started, 20000u) << "no unit may be slept after a successful first read";
}

TEST_F(SessionFileTest, WaitForAClientThatEndedWithoutAFileKeepsZeros) {
  ASSERT_TRUE(qora::test::StartWatchedClient(work_, L"exit:0", record_));
  ASSERT_EQ(qora::test::WaitProcessExit(record_.processHandle, 30000), 0u);
  ClientStatus status = ClientStatus::StillRunning;
  SessionWaitEnding ending = SessionWaitEnding::GotSession;
  const std::string logged = qora::test::LoggedBy([&] { ending = WaitForClientSession(record_, 2, session_, status); });

  EXPECT_EQ(ending, SessionWaitEnding::ClientEnded);
  EXPECT_EQ(status, ClientStatus::Disappeared);
  EXPECT_EQ(logged, "Process " + std::to_string(record_.processId) + " is exited with status 0\n" +
                        "start: csid:0, cid:0\n");
}

}  // namespace
}  // namespace qora
