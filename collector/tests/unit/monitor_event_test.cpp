#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "events/monitor_event.h"

namespace qora::collector {
namespace {

struct QueryCase {
  std::string name;
  std::string query;
  std::optional<MonitorEvent> expected;
};

class ParseMonitorQueryTest : public ::testing::TestWithParam<QueryCase> {};

TEST_P(ParseMonitorQueryTest, TakesValidEventsAndRefusesTheRest) {
  const QueryCase& row = GetParam();
  const std::optional<MonitorEvent> parsed = ParseMonitorQuery(row.query);
  ASSERT_EQ(parsed.has_value(), row.expected.has_value());
  if (!parsed) return;
  EXPECT_EQ(parsed->cid, row.expected->cid);
  EXPECT_EQ(parsed->csid, row.expected->csid);
  EXPECT_EQ(parsed->event, row.expected->event);
}

const std::string k64(64, '7');
const std::string kSuffix64(64, 'z');

INSTANTIATE_TEST_SUITE_P(
    Cases, ParseMonitorQueryTest,
    ::testing::Values(
        QueryCase{"AgentRequest", "cid=52&csid=731&event=monitor_start&extra=", MonitorEvent{"52", "731", "monitor_start"}},
        QueryCase{"EmptyIds", "cid=&csid=&event=monitor_clean&extra=", MonitorEvent{"", "", "monitor_clean"}},
        QueryCase{"LongestIdsAndEvent", "cid=" + k64 + "&csid=" + k64 + "&event=monitor_" + kSuffix64 + "&extra=",
                  MonitorEvent{k64, k64, "monitor_" + kSuffix64}},
        QueryCase{"BarePrefixIsAnEvent", "cid=1&csid=2&event=monitor_&extra=", MonitorEvent{"1", "2", "monitor_"}},
        QueryCase{"KeysInAnyOrderAndExtraMissing", "event=monitor_ping&csid=2&cid=1", MonitorEvent{"1", "2", "monitor_ping"}},
        QueryCase{"EncodedDigitsAreDigits", "cid=%35%32&csid=7&event=monitor_start", MonitorEvent{"52", "7", "monitor_start"}},
        QueryCase{"UnknownKeyIgnored", "cid=1&csid=2&event=monitor_start&utm=x", MonitorEvent{"1", "2", "monitor_start"}},
        QueryCase{"IdTooLong", "cid=" + k64 + "7&csid=1&event=monitor_start", std::nullopt},
        QueryCase{"IdNotDigits", "cid=5x&csid=1&event=monitor_start", std::nullopt},
        QueryCase{"NegativeId", "cid=-1&csid=1&event=monitor_start", std::nullopt},
        QueryCase{"PlusInId", "cid=1+2&csid=1&event=monitor_start", std::nullopt},
        QueryCase{"EventSuffixTooLong", "cid=1&csid=2&event=monitor_" + kSuffix64 + "z", std::nullopt},
        QueryCase{"EventUpperCase", "cid=1&csid=2&event=monitor_Start", std::nullopt},
        QueryCase{"EventWithDigit", "cid=1&csid=2&event=monitor_start2", std::nullopt},
        QueryCase{"EventWrongPrefix", "cid=1&csid=2&event=monitorstart", std::nullopt},
        QueryCase{"EventHtml", "cid=1&csid=2&event=monitor_%3Cscript%3E", std::nullopt},
        QueryCase{"EventNulByte", "cid=1&csid=2&event=monitor_a%00b", std::nullopt},
        QueryCase{"EventMissing", "cid=1&csid=2&extra=", std::nullopt},
        QueryCase{"EventEmpty", "cid=1&csid=2&event=&extra=", std::nullopt},
        QueryCase{"RepeatedKey", "cid=1&cid=2&csid=2&event=monitor_start", std::nullopt},
        QueryCase{"NoQuery", "", std::nullopt}),
    [](const auto& row) { return row.param.name; });

}  // namespace
}  // namespace qora::collector
