#include <gtest/gtest.h>

#include <string>

#include "log/log_path.h"

namespace qora {
namespace {

TEST(BuildLogPath, PutsTheLogInTheQoraFolder) {
  LogPathText path;
  ASSERT_TRUE(BuildLogPath("C:\\users\\root\\AppData\\Roaming", path));
  EXPECT_STREQ(path.chars, "C:\\users\\root\\AppData\\Roaming\\QORA\\QORAQualityAgent.log");
}

TEST(BuildLogPath, NoFolderGivesNoPath) {
  LogPathText path;
  EXPECT_FALSE(BuildLogPath("", path));
  EXPECT_STREQ(path.chars, "");
}

TEST(BuildLogPath, APathThatWouldBeCutIsRefused) {
  // 234 characters of folder and the 26 of the file name make 260, the most that fits.
  const std::string fits = "C:\\" + std::string(231, 'f');
  LogPathText path;
  ASSERT_TRUE(BuildLogPath(fits.c_str(), path));
  EXPECT_EQ(std::string(path.chars), fits + "\\QORA\\QORAQualityAgent.log");

  const std::string tooLong = fits + "g";
  EXPECT_FALSE(BuildLogPath(tooLong.c_str(), path));
}

}  // namespace
}  // namespace qora
