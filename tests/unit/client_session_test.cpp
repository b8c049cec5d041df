#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "reporting/client_session.h"
#include "reporting/session_path.h"

namespace qora {
namespace {

struct SessionCase {
  const char* name;
  std::string bytes;
  bool found;
  std::string csid;
  std::string cid;
};

TEST(ParseClientSession, ReadsBothIdentifiersFromTheFilesFormats) {
  const std::string seventy(70, '7');
  const SessionCase cases[] = {
      {"line breaks", "731\n52\n", true, "731", "52"},
      {"carriage return and line feed", "731\r\n52\r\n", true, "731", "52"},
      {"comma", "731,52", true, "731", "52"},
      {"letter first", "id 52", true, "", "52"},
      {"line break first", "\n52", true, "", "52"},
      {"digits only", "731", false, "731", ""},
      {"digits and a line break only", "731\n", false, "731", ""},
      {"a lone zero", "0", false, "0", ""},
      {"third number ignored", "731 52 99", true, "731", "52"},
      {"client id ends at the first non-digit", "731 52abc7", true, "731", "52"},
      {"70-digit session id keeps 64", seventy + "\n52", true, std::string(64, '7'), "52"},
      {"70-digit client id keeps 64", "731\n" + seventy, true, "731", std::string(64, '7')},
      {"NUL between the ids", std::string("731\0" "52", 6), true, "731", "52"},
      {"bytes above 0x7f separate", "731\xff\x80" "52", true, "731", "52"},
      {"empty file", "", false, "", ""},
      {"no digits at all", "session", false, "", ""},
  };
  for (const SessionCase& c : cases) {
    // An exact-size copy without a terminator: the parse goes by the count alone.
    const std::vector<char> bytes(c.bytes.begin(), c.bytes.end());
    ClientSession session = {{"0"}, {"0"}};
    EXPECT_EQ(ParseClientSession(bytes.data(), static_cast<uint32_t>(bytes.size()), session), c.found) << c.name;
    EXPECT_EQ(session.csid.chars, c.csid) << c.name;
    EXPECT_EQ(session.cid.chars, c.cid) << c.name;
  }
}

TEST(ParseClientSession, LooksOnlyAtTheCountGiven) {
  const std::string bytes = "731" + std::string(1100, ' ') + "52";
  ClientSession session = {};
  EXPECT_FALSE(ParseClientSession(bytes.data(), kSessionReadBytes, session));
  EXPECT_STREQ(session.csid.chars, "731");
  EXPECT_STREQ(session.cid.chars, "");
}

TEST(BuildClientSessionPath, LivesInTheQoraFolderOrIsEmptyWithoutAFolder) {
  SessionPathText path;
  BuildClientSessionPath(QORA_WIDE("C:\\users\\root\\AppData\\Roaming"), path);
  EXPECT_TRUE(std::basic_string<WideChar>(path.chars) ==
              QORA_WIDE("C:\\users\\root\\AppData\\Roaming\\QORA\\client_session.txt"));
  BuildClientSessionPath(QORA_WIDE(""), path);
  EXPECT_EQ(path.chars[0], 0);
}

}  // namespace
}  // namespace qora
