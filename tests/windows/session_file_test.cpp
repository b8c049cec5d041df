// Reading the client's session file, against the real file.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "reporting/win/session_file.h"
#include "support/files.h"
#include "windows/logged_by.h"

namespace qora {
namespace {

std::string Echo(const std::string& bytes) { return "BEGIN BUFFER:" + bytes + ":END BUFFER\n"; }

class SessionFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    qora::test::StartFreshAgentLog();
    qora::test::DeleteFileIfPresent(qora::test::SessionFilePath());
    CopyBounded(session_.csid, "0");
    CopyBounded(session_.cid, "0");
  }
  void TearDown() override {
    qora::test::DeleteFileIfPresent(qora::test::SessionFilePath());
  }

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

}  // namespace
}  // namespace qora
