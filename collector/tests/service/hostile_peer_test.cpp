// Peers that are slow, idle or many: the service cuts them off or holds them without a worker, and
// keeps answering everyone else.
#include <sys/resource.h>
#include <sys/socket.h>

#include <thread>

#include "service/service_test.h"

namespace qora::collector::test {
namespace {

class HostilePeerTest : public ServiceTest {
 protected:
  void ExpectStillAnswering(const std::string& csid) {
    EXPECT_EQ(StatusOf(SendRaw(port(), AgentRequest("5", csid, "monitor_start"), Ending::ReadAnswer)), 204);
  }
};

TEST_P(HostilePeerTest, PeerSendingAByteASecondIsCutOff) {
  Start({"--head-timeout", "1.5", "--workers", "1"});
  HeldConnection slow(port());
  const std::string request = AgentRequest("5", "1", "monitor_start");
  size_t sent = 0;
  bool cutOff = false;
  while (sent < request.size()) {
    if (send(slow.socket(), request.data() + sent, 1, MSG_NOSIGNAL) != 1) {
      cutOff = true;
      break;
    }
    ++sent;
    // Everyone else is answered meanwhile, though there is a single worker.
    ExpectStillAnswering(std::to_string(100 + sent));
    if (slow.WaitClosedByServer(1000)) {
      cutOff = true;
      break;
    }
  }
  EXPECT_TRUE(cutOff);
  EXPECT_LT(sent, 10u) << "a slow peer must be cut off after a few seconds";
  EXPECT_EQ(GetJson(adminPort(), "/api/summary")["runs"].get<size_t>(), sent);  // its own event is not stored
}

TEST_P(HostilePeerTest, ThousandIdleConnectionsHoldNoWorker) {
  rlimit limit{};
  getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = limit.rlim_max;
  setrlimit(RLIMIT_NOFILE, &limit);
  Start({"--head-timeout", "60", "--workers", "4", "--connections-per-address", "2000"});
  std::vector<HeldConnection> idle;
  for (int i = 0; i < 1000; ++i) idle.emplace_back(port());
  for (int i = 0; i < 20; ++i) ExpectStillAnswering(std::to_string(i));
  EXPECT_EQ(GetJson(adminPort(), "/api/summary")["runs"], 20);
  for (const HeldConnection& connection : idle) {
    ASSERT_FALSE(connection.WaitClosedByServer(0)) << "idle connections are held until their time is up";
  }
}

TEST_P(HostilePeerTest, ConnectionsBeyondTheBoundWaitTheirTurn) {
  Start({"--max-connections", "8"});
  std::vector<HeldConnection> idle;
  for (int i = 0; i < 8; ++i) idle.emplace_back(port());
  // The ninth is left in the kernel's queue until a slot is free, then served, not dropped.
  std::atomic<int> status{0};
  std::thread ninth([&] { status = StatusOf(SendRaw(port(), AgentRequest("5", "9", "monitor_start"), Ending::ReadAnswer)); });
  idle.pop_back();
  ninth.join();
  EXPECT_EQ(status, 204);
}

TEST_P(HostilePeerTest, AnAddressPastItsEventBoundGets429AndOthersDoNot) {
  // Two a minute: nothing comes back within the test, so the figures are exact.
  Start({"--events-per-address", "2"});
  std::vector<int> statuses;
  for (int i = 0; i < 5; ++i) {
    const std::string request = AgentRequest("5", std::to_string(i + 1), "monitor_start");
    statuses.push_back(StatusOf(SendRaw(port(), request, Ending::ReadAnswer, "127.0.0.2")));
  }
  EXPECT_EQ(statuses, (std::vector<int>{204, 204, 429, 429, 429}));
  EXPECT_EQ(StatusOf(SendRaw(port(), AgentRequest("6", "1", "monitor_start"), Ending::ReadAnswer, "127.0.0.3")), 204);
  // An invalid event is refused as such, and costs no token.
  EXPECT_EQ(StatusOf(SendRaw(port(), "GET /catalog/qora_monitor_submit.php?cid=x HTTP/1.0\r\n\r\n", Ending::ReadAnswer,
                             "127.0.0.3")),
            400);
  EXPECT_EQ(StatusOf(SendRaw(port(), AgentRequest("6", "2", "monitor_start"), Ending::ReadAnswer, "127.0.0.3")), 204);
  EXPECT_EQ(Metric(adminPort(), "qora_collector_events_refused_for_address_total"), 3);
  EXPECT_EQ(GetJson(adminPort(), "/api/summary")["runs"], 4) << "refused events are kept nowhere";
}

QORA_BOTH_DATABASES(HostilePeerTest);

}  // namespace
}  // namespace qora::collector::test
