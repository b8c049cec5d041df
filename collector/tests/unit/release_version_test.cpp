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
  std::vector<std::string> versions = {"4.10", "4.9", "4.2.0", "4.2", "10.0", "4.9.1", "4.2.1.907", "4.2.1.12"};
  std::sort(versions.begin(), versions.end(), VersionBefore);
  EXPECT_EQ(versions, (std::vector<std::string>{"4.2", "4.2.0", "4.2.1.12", "4.2.1.907", "4.9", "4.9.1", "4.10",
                                                "10.0"}));
}

}  // namespace
}  // namespace qora::collector
