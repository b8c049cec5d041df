// The collector as a whole, through its sockets: what it takes, what it refuses, what the API says.
#include <httplib.h>
#include <signal.h>

#include <chrono>
#include <set>

#include "service/service_test.h"

namespace qora::collector::test {
namespace {

using nlohmann::json;

class ApiTest : public ServiceTest {};

TEST_P(ApiTest, AgentRequestsAndOrdinaryOnesMakeUpTheRuns) {
  Start();
  // The agent's own bytes, however the sender leaves the connection.
  EXPECT_EQ(StatusOf(SendRaw(port(), AgentRequest("52", "731", "monitor_start"), Ending::ReadAnswer)), 204);
  SendRaw(port(), AgentRequest("52", "731", "monitor_ping"), Ending::Close);
  SendRaw(port(), AgentRequest("52", "731", "monitor_caught_crash"), Ending::Reset);
  EXPECT_EQ(StatusOf(SendRaw(port(), AgentRequest("52", "731", "monitor_caught_crash"), Ending::ReadAnswer)), 204);
  EXPECT_EQ(StatusOf(SendRaw(port(), AgentRequest("52", "732", "monitor_start"), Ending::ReadAnswer)), 204);
  EXPECT_EQ(StatusOf(SendRaw(port(), AgentRequest("52", "733", "monitor_start"), Ending::ReadAnswer)), 204);
  EXPECT_EQ(StatusOf(SendRaw(port(), AgentRequest("0", "0", "monitor_never_got_client_session_info"),
                             Ending::ReadAnswer)),
            204);
  EXPECT_EQ(StatusOf(SendRaw(port(), AgentRequest("0", "0", "monitor_disappeared_killed_by_tm"), Ending::ReadAnswer)),
            204);
  // An ordinary HTTP/1.1 client, with a Host header and keep-alive asked for.
  httplib::Client client("127.0.0.1", port());
  const auto clean = client.Get("/catalog/qora_monitor_submit.php?cid=52&csid=733&event=monitor_clean&extra=");
  ASSERT_TRUE(clean);
  EXPECT_EQ(clean->status, 204);

  // Close and reset left nothing to wait for; once the last answer is in, the ping must be stored too.
  json events;
  for (int attempt = 0; attempt < 500; ++attempt) {
    events = GetJson(adminPort(), "/api/events?limit=100");
    if (events.size() >= 9) break;
  }
  ASSERT_EQ(events.size(), 9u);
  std::multiset<std::string> stored;
  for (size_t i = 0; i < events.size(); ++i) {
    stored.insert(events[i]["cid"].get<std::string>() + "/" + events[i]["csid"].get<std::string>() + "/" +
                  events[i]["event"].get<std::string>());
    EXPECT_EQ(events[i]["peer"], "127.0.0.1");
    const std::string receivedAt = events[i]["received_at"];
    EXPECT_EQ(receivedAt.size(), 24u);
    EXPECT_EQ(receivedAt.back(), 'Z');
    if (i > 0) {
      EXPECT_LE(receivedAt, events[i - 1]["received_at"].get<std::string>()) << "newest first";
    }
  }
  EXPECT_EQ(stored, (std::multiset<std::string>{
                        "52/731/monitor_start", "52/731/monitor_ping", "52/731/monitor_caught_crash",
                        "52/731/monitor_caught_crash", "52/732/monitor_start", "52/733/monitor_start",
                        "0/0/monitor_never_got_client_session_info", "0/0/monitor_disappeared_killed_by_tm",
                        "52/733/monitor_clean"}));
  EXPECT_EQ(GetJson(adminPort(), "/api/events?limit=2").size(), 2u);

  const json summary = GetJson(adminPort(), "/api/summary");
  EXPECT_EQ(summary, json::parse(R"({"runs": 5, "open": 1, "never_got_session": 1,
      "outcomes": {"monitor_caught_crash": 1, "monitor_clean": 1, "monitor_disappeared_killed_by_tm": 1},
      "crash_free_rate": 0.3333333333333333, "repair_reports": 0, "rejected_requests": 0,
      "releases": [{"release": "", "runs": 5, "open": 1, "never_got_session": 1,
        "outcomes": {"monitor_caught_crash": 1, "monitor_clean": 1, "monitor_disappeared_killed_by_tm": 1},
        "crash_free_rate": 0.3333333333333333}]})"));
  EXPECT_EQ(GetJson(adminPort(), "/api/summary?cid=0")["runs"], 2);
}

struct BadRequest {
  std::string name;
  std::string bytes;
  int status;
};

class RejectionTest : public ServiceTest {};

TEST_P(RejectionTest, BadRequestsAreRefusedCountedAndStoredNowhere) {
  const std::string monitor = "GET /catalog/qora_monitor_submit.php?";
  const std::vector<BadRequest> bad = {
      {"cid not digits", monitor + "cid=5x&csid=1&event=monitor_start&extra= HTTP/1.0\r\n\r\n", 400},
      {"csid too long", monitor + "cid=1&csid=" + std::string(65, '1') + "&event=monitor_start HTTP/1.0\r\n\r\n", 400},
      {"event not monitor_", monitor + "cid=1&csid=1&event=start HTTP/1.0\r\n\r\n", 400},
      {"event upper case", monitor + "cid=1&csid=1&event=monitor_Clean HTTP/1.0\r\n\r\n", 400},
      {"event too long", monitor + "cid=1&csid=1&event=monitor_" + std::string(65, 'a') + " HTTP/1.0\r\n\r\n", 400},
      {"event missing", monitor + "cid=1&csid=1&extra= HTTP/1.0\r\n\r\n", 400},
      {"key twice", monitor + "cid=1&cid=2&csid=1&event=monitor_start HTTP/1.0\r\n\r\n", 400},
      {"raw blank", monitor + "cid=1&csid=1&event=monitor start HTTP/1.0\r\n\r\n", 400},
      {"not HTTP", "HELLO\r\n\r\n", 400},
      {"unknown version", monitor + "cid=1&csid=1&event=monitor_start HTTP/9.9\r\n\r\n", 400},
      {"binary", std::string("\x16\x03\x01\x00\xa5\x01\x00\x00\r\n\r\n", 12), 400},
      {"request line over 8 KiB", "GET /" + std::string(9000, 'a') + " HTTP/1.1\r\n\r\n", 414},
      {"header block over 8 KiB", "GET / HTTP/1.1\r\nX: " + std::string(9000, 'h') + "\r\n\r\n", 431},
  };
  Start();
  for (const BadRequest& request : bad) {
    EXPECT_EQ(StatusOf(SendRaw(port(), request.bytes, Ending::ReadAnswer)), request.status) << request.name;
  }
  EXPECT_EQ(GetJson(adminPort(), "/api/events").size(), 0u);
  EXPECT_EQ(GetJson(adminPort(), "/api/summary")["runs"], 0);
  // Counted in memory at once; written as one row per minute and reason, at the latest when it stops.
  EXPECT_EQ(Metric(adminPort(), "qora_collector_rejected_requests_total"), static_cast<double>(bad.size()));
  // The service still takes good requests.
  EXPECT_EQ(StatusOf(SendRaw(port(), AgentRequest("1", "2", "monitor_start"), Ending::ReadAnswer)), 204);
  collector_->Signal(SIGTERM);
  ASSERT_EQ(collector_->Wait(), 0);
  Start();
  EXPECT_EQ(GetJson(adminPort(), "/api/summary")["rejected_requests"], bad.size());
}

class FilterTest : public ServiceTest {};

TEST_P(FilterTest, SummaryNarrowsToATimeWindowAndAClient) {
  Start();
  SendRaw(port(), AgentRequest("1", "10", "monitor_clean"), Ending::ReadAnswer);
  const std::string first = GetJson(adminPort(), "/api/events?limit=1")[0]["received_at"];
  // Wait out the millisecond, so that the next events are received strictly later.
  std::string later = first;
  while (later == first) {
    SendRaw(port(), AgentRequest("2", "20", "monitor_start"), Ending::ReadAnswer);
    later = GetJson(adminPort(), "/api/events?limit=1")[0]["received_at"];
  }
  SendRaw(port(), AgentRequest("2", "20", "monitor_caught_crash"), Ending::ReadAnswer);

  EXPECT_EQ(GetJson(adminPort(), "/api/summary?until=" + first)["runs"], 0);
  EXPECT_EQ(GetJson(adminPort(), "/api/summary?since=" + first + "&until=" + later)["outcomes"],
            json::parse(R"({"monitor_clean": 1})"));
  EXPECT_EQ(GetJson(adminPort(), "/api/summary?since=" + later)["outcomes"], json::parse(R"({"monitor_caught_crash": 1})"));
  EXPECT_EQ(GetJson(adminPort(), "/api/summary?cid=2")["crash_free_rate"], 0.0);
  EXPECT_EQ(GetJson(adminPort(), "/api/summary?cid=1")["crash_free_rate"], 1.0);
  EXPECT_EQ(GetJson(adminPort(), "/api/summary?since=2000-01-01")["runs"], 2);
  int status = 0;
  GetText(adminPort(), "/api/summary?since=yesterday", &status);
  EXPECT_EQ(status, 400);
  GetText(adminPort(), "/api/events?limit=0", &status);
  EXPECT_EQ(status, 400);
}

class RepairTest : public ServiceTest {};

TEST_P(RepairTest, PageNamesTheFileAsTextAndRecordsTheReport) {
  Start({"--repair-link", "https://example.invalid/get?product=qora&x=\"y\""});
  int status = 0;
  // The bytes a browser sends for the agent's address (found out by the browser test).
  const std::string page = GetText(
      port(), "/corrupt_install.php?file_name=bin\\sub%20dir\\%3Cscript%3Ealert(1)%3C/script%3E.dll&os_version=6.1"
              "&file_length=4096", &status);
  EXPECT_EQ(status, 200);
  EXPECT_NE(page.find("<code id=\"file-name\">bin\\sub dir\\&lt;script&gt;alert(1)&lt;/script&gt;.dll</code>"),
            std::string::npos)
      << page;
  EXPECT_EQ(page.find("<script>"), std::string::npos);
  EXPECT_NE(page.find("href=\"https://example.invalid/get?product=qora&amp;x=&quot;y&quot;\""), std::string::npos);
  GetText(port(), "/corrupt_install.php?file_name=&os_version=6.1&file_length=0", &status);
  EXPECT_EQ(status, 200);
  GetText(port(), "/corrupt_install.php", &status);
  EXPECT_EQ(status, 400);

  const json summary = GetJson(adminPort(), "/api/summary");
  EXPECT_EQ(summary["repair_reports"], 2);
  EXPECT_EQ(Metric(adminPort(), "qora_collector_rejected_requests_total"), 1);
  const std::string dashboard = GetText(adminPort(), "/");
  EXPECT_NE(dashboard.find("<td class=\"file\">bin\\sub dir\\&lt;script&gt;alert(1)&lt;/script&gt;.dll</td>"),
            std::string::npos);
}

class LifecycleTest : public ServiceTest {};

TEST_P(LifecycleTest, StopsCleanlyOnSigtermAndKeepsEverythingForTheNextStart) {
  Start();
  SendRaw(port(), AgentRequest("7", "70", "monitor_start"), Ending::ReadAnswer);
  collector_->Signal(SIGTERM);
  EXPECT_EQ(collector_->Wait(), 0);
  Start();  // the schema is there already: the start must take it as it is
  SendRaw(port(), AgentRequest("7", "70", "monitor_clean"), Ending::ReadAnswer);
  EXPECT_EQ(GetJson(adminPort(), "/api/summary")["outcomes"], json::parse(R"({"monitor_clean": 1})"));
  const std::string csv = GetText(adminPort(), "/export/events.csv?cid=7");
  EXPECT_EQ(csv.substr(0, csv.find("\r\n")), "received_at,peer,cid,csid,event");
  EXPECT_NE(csv.find(",\"127.0.0.1\",\"7\",\"70\",\"monitor_start\"\r\n"), std::string::npos);
  EXPECT_NE(csv.find(",\"127.0.0.1\",\"7\",\"70\",\"monitor_clean\"\r\n"), std::string::npos);
}

QORA_BOTH_DATABASES(ApiTest);
QORA_BOTH_DATABASES(RejectionTest);
QORA_BOTH_DATABASES(FilterTest);
QORA_BOTH_DATABASES(RepairTest);
QORA_BOTH_DATABASES(LifecycleTest);

}  // namespace
}  // namespace qora::collector::test
