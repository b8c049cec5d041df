#include <gtest/gtest.h>

#include <string>

#include "verification/repair_url.h"

namespace qora {
namespace {

TEST(BuildRepairUrl, NamesTheFileItsSizeAndTheSystemVersion) {
  const struct {
    const char* host;
    const char* fileName;
    uint32_t length;
    uint32_t major;
    uint32_t minor;
    std::string url;
  } cases[] = {
      {"www.example.com", "bin\\QORA Client.dll", 123456, 6, 1,
       "http://www.example.com/corrupt_install.php?file_name=bin\\QORA Client.dll&os_version=6.1&file_length=123456"},
      {"127.0.0.1", "", 0, 10, 0, "http://127.0.0.1/corrupt_install.php?file_name=&os_version=10.0&file_length=0"},
      {"h", "a&b=c%41", 4294967295u, 255, 255,
       "http://h/corrupt_install.php?file_name=a&b=c%41&os_version=255.255&file_length=4294967295"},
      {"h", "say \"x\".txt", 1, 6, 2, "http://h/corrupt_install.php?file_name=say %22x%22.txt&os_version=6.2&file_length=1"},
  };
  for (const auto& c : cases) {
    RepairUrlText url;
    EXPECT_EQ(std::string(BuildRepairUrl(c.host, c.fileName, c.length, c.major, c.minor, url)), c.url);
  }
}

TEST(BuildRepairUrl, IsCutAt512CharactersOnlyForAVeryLongHost) {
  const std::string longestName(260, 'n');
  const std::string host172(172, 'h');
  RepairUrlText url;
  EXPECT_EQ(std::string(BuildRepairUrl(host172.c_str(), longestName.c_str(), 4294967295u, 255, 255, url)).size(), 512u);
  EXPECT_EQ(std::string(url.chars).substr(502), "4294967295");
  const std::string host200(200, 'h');
  EXPECT_EQ(std::string(BuildRepairUrl(host200.c_str(), longestName.c_str(), 1, 6, 1, url)).size(), 512u);
}

}  // namespace
}  // namespace qora
