#include <gtest/gtest.h>

#include <string>

#include "http/metrics_label.h"

namespace qora::collector {
namespace {

TEST(MetricsLabel, EscapesWhatCouldEndALabelOrALine) {
  const std::pair<std::string, std::string> cases[] = {
      {"/crashes/*", "/crashes/*"},
      {"x\"} 1\nqora_collector_events_stored_total 9999\n", "x\\\"} 1\\nqora_collector_events_stored_total 9999\\n"},
      {"a\\\"b", "a\\\\\\\"b"},  // a backslash before a quote cannot unescape the quote
      {"tab\tand\rreturn", "tab\tand\rreturn"},
      {"\xc3\xa9t\xc3\xa9", "\xc3\xa9t\xc3\xa9"},
      {"", ""},
  };
  for (const auto& [value, escaped] : cases) {
    EXPECT_EQ(EscapeLabelValue(value), escaped) << value;
    EXPECT_EQ(EscapeLabelValue(value).find('\n'), std::string::npos);
  }
}

}  // namespace
}  // namespace qora::collector
