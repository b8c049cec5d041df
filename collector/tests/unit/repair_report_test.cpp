#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "events/query_text.h"
#include "events/repair_report.h"

namespace qora::collector {
namespace {

struct RepairCase {
  std::string name;
  std::string query;  // as it reaches the server
  std::string fileName, osVersion, fileLength;
};

class ParseRepairQueryTest : public ::testing::TestWithParam<RepairCase> {};

TEST_P(ParseRepairQueryTest, GivesBackTheNameTheAgentPutIn) {
  const RepairCase& row = GetParam();
  const std::optional<RepairReport> report = ParseRepairQuery(row.query);
  ASSERT_TRUE(report);
  EXPECT_EQ(report->fileName, row.fileName);
  EXPECT_EQ(report->osVersion, row.osVersion);
  EXPECT_EQ(report->fileLength, row.fileLength);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ParseRepairQueryTest,
    ::testing::Values(
        // A browser leaves the backslash as it is and sends the blank as %20.
        RepairCase{"BrowserEncodedBlank", "file_name=data\\sub%20dir\\a%20b.dll&os_version=6.1&file_length=4096",
                   "data\\sub dir\\a b.dll", "6.1", "4096"},
        RepairCase{"EverythingEncoded", "file_name=data%5Csub%20dir%5Ca.dll&os_version=10.0&file_length=1",
                   "data\\sub dir\\a.dll", "10.0", "1"},
        RepairCase{"NoFileList", "file_name=&os_version=6.1&file_length=0", "", "6.1", "0"},
        RepairCase{"AmpersandAndEqualsInTheName", "file_name=a&b=c.dll&os_version=6.1&file_length=3", "a&b=c.dll",
                   "6.1", "3"},
        RepairCase{"PlusStaysAPlus", "file_name=c++.dll&os_version=6.1&file_length=3", "c++.dll", "6.1", "3"},
        RepairCase{"NameHoldingTheKeyItself", "file_name=x&os_version=.dll&os_version=6.1&file_length=3",
                   "x&os_version=.dll", "6.1", "3"},
        RepairCase{"QuoteTheAgentEncoded", "file_name=say%22hi%22.txt&os_version=6.1&file_length=2", "say\"hi\".txt",
                   "6.1", "2"},
        RepairCase{"LoneLiteralPercent", "file_name=100%.txt&os_version=6.1&file_length=2", "100%.txt", "6.1", "2"},
        RepairCase{"Utf8FromTheBrowser", "file_name=%C3%A9t%C3%A9.dll&os_version=6.1&file_length=2",
                   "\xC3\xA9t\xC3\xA9.dll", "6.1", "2"},
        RepairCase{"CutShort", "file_name=a.dll", "a.dll", "", ""}),
    [](const auto& row) { return row.param.name; });

TEST(ParseRepairQuery, NeedsTheFileNameFirst) {
  EXPECT_FALSE(ParseRepairQuery(""));
  EXPECT_FALSE(ParseRepairQuery("os_version=6.1&file_name=a"));
}

TEST(QueryText, SplitsAndDecodes) {
  EXPECT_EQ(QueryOf("/p?a=1&b"), "a=1&b");
  EXPECT_EQ(QueryOf("/p"), "");
  EXPECT_EQ(PathOf("/p?a=1"), "/p");
  const auto pairs = SplitQuery("a=1&b&=c&d=e=f");
  ASSERT_EQ(pairs.size(), 4u);
  EXPECT_EQ(pairs[1].first, "b");
  EXPECT_EQ(pairs[1].second, "");
  EXPECT_EQ(pairs[2].first, "");
  EXPECT_EQ(pairs[3].second, "e=f");
  EXPECT_EQ(PercentDecode("%41%4a%4A%zz%4%"), "AJJ%zz%4%");
}

}  // namespace
}  // namespace qora::collector
