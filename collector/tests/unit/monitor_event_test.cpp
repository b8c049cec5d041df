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
  EXPECT_EQ(parsed->extra, row.expected->extra);
}

const std::string k64(64, '7');
const std::string kSuffix64(64, 'z');
const std::string kRelease64 = std::string(62, '9') + ".1";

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
        QueryCase{"NoQuery", "", std::nullopt},
        QueryCase{"ReleaseInExtra", "cid=1&csid=2&event=monitor_start&extra=4.2.1.907",
                  MonitorEvent{"1", "2", "monitor_start", "4.2.1.907"}},
        QueryCase{"LongestRelease", "cid=1&csid=2&event=monitor_start&extra=" + kRelease64,
                  MonitorEvent{"1", "2", "monitor_start", kRelease64}},
        QueryCase{"EncodedDotInRelease", "cid=1&csid=2&event=monitor_start&extra=4%2E2",
                  MonitorEvent{"1", "2", "monitor_start", "4.2"}},
        QueryCase{"ReleaseTooLong", "cid=1&csid=2&event=monitor_start&extra=" + kRelease64 + "1", std::nullopt},
        QueryCase{"ReleaseWithLetters", "cid=1&csid=2&event=monitor_start&extra=4.2-beta", std::nullopt},
        QueryCase{"ReleaseWithBlank", "cid=1&csid=2&event=monitor_start&extra=4%202", std::nullopt},
        QueryCase{"ReleaseNulByte", "cid=1&csid=2&event=monitor_start&extra=4%002", std::nullopt},
        QueryCase{"ExtraTwice", "cid=1&csid=2&event=monitor_start&extra=1&extra=2", std::nullopt}),
    [](const auto& row) { return row.param.name; });

}  // namespace
}  // namespace qora::collector
