#include <gtest/gtest.h>

#include <string>

#include "http/request_head.h"

namespace qora::collector {
namespace {

struct HeadCase {
  std::string name;
  std::string received;
  HeadState state;
  size_t length;
};

class ScanRequestHeadTest : public ::testing::TestWithParam<HeadCase> {};

TEST_P(ScanRequestHeadTest, FindsTheEndOfTheHeadOrRefusesIt) {
  const HeadCase& row = GetParam();
  const HeadScan scan = ScanRequestHead(row.received);
  EXPECT_EQ(scan.state, row.state);
  if (row.state == HeadState::Complete) {
    EXPECT_EQ(scan.length, row.length);
  }
}

const std::string kAgent = "GET /catalog/qora_monitor_submit.php?cid=52&csid=731&event=monitor_start&extra= HTTP/1.0\r\n\r\n";
const std::string kLongLine = "GET /" + std::string(kRequestLineLimit - 14, 'a') + " HTTP/1.1";  // exactly the limit

INSTANTIATE_TEST_SUITE_P(
    Cases, ScanRequestHeadTest,
    ::testing::Values(
        HeadCase{"AgentRequestWithNoHeaders", kAgent, HeadState::Complete, kAgent.size()},
        HeadCase{"BytesAfterTheHeadAreNotPartOfIt", kAgent + "extra", HeadState::Complete, kAgent.size()},
        HeadCase{"HeadersThenEmptyLine", "GET / HTTP/1.1\r\nHost: x\r\nA: b\r\n\r\n", HeadState::Complete, 33},
        HeadCase{"BareLineFeeds", "GET / HTTP/1.0\n\n", HeadState::Complete, 16},
        HeadCase{"NothingYet", "", HeadState::Incomplete, 0},
        HeadCase{"LineNotEnded", "GET / HTTP/1.0\r", HeadState::Incomplete, 0},
        HeadCase{"NoEmptyLineYet", "GET / HTTP/1.0\r\nHost: x\r\n", HeadState::Incomplete, 0},
        HeadCase{"RequestLineAtTheLimit", kLongLine + "\r\n\r\n", HeadState::Complete, kLongLine.size() + 4},
        HeadCase{"RequestLineOverTheLimit", kLongLine + "a\r\n\r\n", HeadState::RequestLineTooLong, 0},
        HeadCase{"RequestLineOverTheLimitBeforeItsEnd", std::string(kRequestLineLimit + 2, 'a'),
                 HeadState::RequestLineTooLong, 0},
        HeadCase{"RequestLineAtTheLimitWaitingForItsEnd", kLongLine + "\r", HeadState::Incomplete, 0},
        HeadCase{"HeaderBlockAtTheLimit",
                 "GET / HTTP/1.1\r\nX: " + std::string(kHeaderBlockLimit - 5, 'h') + "\r\n\r\n", HeadState::Complete,
                 16 + kHeaderBlockLimit + 2},
        HeadCase{"HeaderBlockOverTheLimit",
                 "GET / HTTP/1.1\r\nX: " + std::string(kHeaderBlockLimit - 4, 'h') + "\r\n\r\n",
                 HeadState::HeaderBlockTooLong, 0},
        HeadCase{"ManyHeadersOverTheLimit", "GET / HTTP/1.1\r\n" + [] {
                   std::string lines;
                   while (lines.size() <= kHeaderBlockLimit) lines += "Name: value\r\n";
                   return lines;
                 }(),
                 HeadState::HeaderBlockTooLong, 0},
        HeadCase{"HeaderOverTheLimitBeforeItsEnd", "GET / HTTP/1.1\r\n" + std::string(kHeaderBlockLimit + 2, 'h'),
                 HeadState::HeaderBlockTooLong, 0}),
    [](const auto& row) { return row.param.name; });

}  // namespace
}  // namespace qora::collector
