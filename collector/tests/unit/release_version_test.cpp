#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "events/release_version.h"

namespace qora::collector {
namespace {

TEST(ReleaseVersion, TellsVersionsFromOtherText) {
  struct Row {
    std::string text;
    bool version;
  };
  const std::vector<Row> rows = {
      {"4.2.1.907", true}, {"4.2", true},         {"0.0", true},        {"65535.65535.65535.65535", true},
      {"", false},         {"4", false},          {"4.", false},        {".4", false},
      {"4..2", false},     {"4.2.1.907.1", false}, {"123456.1", false}, {"4.2b", false},
      {"4.2 ", false},     {"-4.2", false},
  };
  for (const Row& row : rows) EXPECT_EQ(IsDottedVersion(row.text), row.version) << row.text;
}

TEST(ReleaseVersion, OrdersByNumbersGroupByGroup) {
  std::vector<std::string> versions = {"4.10", "4.9", "4.2.1", "4.2", "10.0", "4.9.1", "4.2.1.907", "4.2.1.12"};
  std::sort(versions.begin(), versions.end(), VersionBefore);
  EXPECT_EQ(versions, (std::vector<std::string>{"4.2", "4.2.1", "4.2.1.12", "4.2.1.907", "4.9", "4.9.1", "4.10",
                                                "10.0"}));
}

// Missing trailing groups are zeros: a release named with fewer groups is the same release, neither
// before nor after the longer name.
TEST(ReleaseVersion, ComparesMissingTrailingGroupsAsZeros) {
  struct Row {
    std::string a;
    std::string b;
    bool before;  // a before b
    bool after;   // b before a
  };
  const std::vector<Row> rows = {
      {"3.1", "3.1.0", false, false},     {"3.1", "3.1.0.0", false, false},  {"3.1.0", "3.1.0.0", false, false},
      {"3.1", "3.1", false, false},       {"3.1", "3.1.0.1", true, false},   {"3.1.1", "3.1", false, true},
      {"3.1.0.0", "3.1.0.1", true, false}, {"3.1.0.5", "3.1.0.10", true, false}, {"3.2", "3.1.9.9", false, true},
      {"0.0", "0.0.0.0", false, false},   {"3.01", "3.1", false, false},     {"3.1.0.65535", "3.2", true, false},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(VersionBefore(row.a, row.b), row.before) << row.a << " before " << row.b;
    EXPECT_EQ(VersionBefore(row.b, row.a), row.after) << row.b << " before " << row.a;
  }
}

}  // namespace
}  // namespace qora::collector
