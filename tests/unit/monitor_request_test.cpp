#include <gtest/gtest.h>

#include <string>

#include "common/protocol/monitor_events.h"
#include "reporting/final_event_name.h"
#include "reporting/monitor_request.h"

namespace qora {
namespace {

TEST(BuildMonitorRequest, IsExactlyTheGetLineAndTheEmptyLine) {
  RequestText request;
  const std::string text = BuildMonitorRequest("731", "52", "monitor_start", request);
  EXPECT_EQ(text, "GET /catalog/qora_monitor_submit.php?cid=52&csid=731&event=monitor_start&extra= HTTP/1.0\r\n\r\n");
  EXPECT_EQ(text.size(), 92u);
}

TEST(BuildMonitorRequest, PutsEveryEventAndIdentifierInAsTheyStand) {
  const char* events[] = {
      "monitor_never_got_client_session_info",
      "monitor_start",
      "monitor_ping",
      "monitor_clean",
      "monitor_caught_crash",
      "monitor_caught_last_chance_exception",
      "monitor_disappeared",
      "monitor_disappeared_no_process_handle",
      "monitor_disappeared_clean_shutdown",
      "monitor_disappeared_killed_by_tm",
      "monitor_disappeared_still_running",
      "monitor_disappeared_out_of_memory",
      "monitor_disappeared_stack_buffer_overrun",
      "monitor_disappeared_ui_unresponsive",
      "monitor_error",
  };
  const std::string ids[] = {"", "0", std::string(64, '9')};
  for (const char* event : events) {
    for (const std::string& csid : ids) {
      for (const std::string& cid : ids) {
        RequestText request;
        EXPECT_EQ(std::string(BuildMonitorRequest(csid.c_str(), cid.c_str(), event, request)),
                  "GET /catalog/qora_monitor_submit.php?cid=" + cid + "&csid=" + csid + "&event=" + event +
                      "&extra= HTTP/1.0\r\n\r\n");
      }
    }
  }
  // The longest request that can occur is far below the buffer's 512 characters.
  RequestText longest;
  const std::string digits(64, '9');
  EXPECT_EQ(std::string(BuildMonitorRequest(digits.c_str(), digits.c_str(), "monitor_disappeared_stack_buffer_overrun",
                                            longest)).size(),
            242u);
}

TEST(FinalEventName, NamesEachWayARunEnds) {
  EXPECT_STREQ(FinalEventName(ClientStatus::CleanShutdown, "x"), "monitor_clean");
  EXPECT_STREQ(FinalEventName(ClientStatus::CaughtCrash, "x"), "monitor_caught_crash");
  EXPECT_STREQ(FinalEventName(ClientStatus::LastChanceException, "x"), "monitor_caught_last_chance_exception");
  EXPECT_STREQ(FinalEventName(ClientStatus::Disappeared, "monitor_disappeared_killed_by_tm"),
               "monitor_disappeared_killed_by_tm");
  EXPECT_STREQ(FinalEventName(ClientStatus::StillRunning, "x"), "monitor_error");
  EXPECT_STREQ(FinalEventName(ClientStatus::InstallCheckFailed, "x"), "monitor_error");
  EXPECT_STREQ(kNeverGotSessionEvent, "monitor_never_got_client_session_info");
  EXPECT_STREQ(kStartEvent, "monitor_start");
  EXPECT_STREQ(kPingEvent, "monitor_ping");
}

}  // namespace
}  // namespace qora

namespace qora {
namespace {

TEST(BuildMonitorRequest, CarriesTheClientVersionAsTheExtraValueWhenGivenOne) {
  const struct {
    const char* extra;
    const char* expected;
  } cases[] = {
      {"", "GET /catalog/qora_monitor_submit.php?cid=52&csid=731&event=monitor_start&extra= HTTP/1.0\r\n\r\n"},
      {"4.2.1.907",
       "GET /catalog/qora_monitor_submit.php?cid=52&csid=731&event=monitor_start&extra=4.2.1.907 HTTP/1.0\r\n\r\n"},
      {"65535.65535.65535.65535", "GET /catalog/qora_monitor_submit.php?cid=52&csid=731&event=monitor_start"
                                  "&extra=65535.65535.65535.65535 HTTP/1.0\r\n\r\n"},
  };
  for (const auto& c : cases) {
    RequestText request;
    EXPECT_EQ(std::string(BuildMonitorRequest("731", "52", "monitor_start", request, c.extra)), c.expected);
  }
}

}  // namespace
}  // namespace qora
