// An IPv6 peer is bounded by its /64: a site that holds one may use any of its 2^64 addresses, so
// bounds per address would bound nothing. Tried in a network namespace of the test's own, whose
// loopback gets addresses of two /64s; skipped where the machine cannot give one.
#include <string>
#include <thread>
#include <vector>

#include "service/service_test.h"
#include "support/ipv6_loopback.h"
#include "support/scratch_folder.h"

namespace qora::collector::test {
namespace {

const char kCollectorAddress[] = "fd00::1";
const std::vector<std::string> kOneNetwork = {"fd00::2", "fd00::3", "fd00::4", "fd00::5"};
const std::vector<std::string> kOtherNetwork = {"fd00:0:0:1::2"};
constexpr size_t kPerAddress = 8;

// A connection from `source` to the collector's address.
Ipv6Connection To(int port, const std::string& source) { return Ipv6Connection(kCollectorAddress, port, source); }

std::string Exchange(int port, const std::string& source, const std::string& request) {
  return To(port, source).Exchange(request);
}

void ConnectionsAreBoundedPerSlash64(int port) {
  // Three addresses of one /64 each try to hold the whole share of one address.
  std::vector<Ipv6Connection> held;
  for (size_t i = 0; i < kPerAddress; ++i) {
    for (size_t a = 0; a < 3; ++a) held.push_back(To(port, kOneNetwork[a]));
  }
  EXPECT_EQ(StillOpenOnceAtMost(held, kPerAddress), kPerAddress)
      << "the /64 holds one address's share, however many it uses";
  // A fourth address of that /64 is turned away at once; another /64 has a whole share of its own,
  // and its events are stored meanwhile.
  EXPECT_EQ(StatusOf(Exchange(port, kOneNetwork[3], AgentRequest("6", "1", "monitor_start"))), 0);
  std::vector<Ipv6Connection> others;
  for (size_t i = 0; i < kPerAddress; ++i) others.push_back(To(port, kOtherNetwork[0]));
  for (size_t i = 0; i < kPerAddress; ++i) {
    EXPECT_EQ(StatusOf(others[i].Exchange(AgentRequest("6", std::to_string(i + 2), "monitor_start"))),
              204);
  }
}

void UploadsAreBoundedPerSlash64(int port) {
  WaitUntilServed(kCollectorAddress, port, kOneNetwork[0]);
  // The allowance is two uploads a minute; the form is no dump, so an upload allowed gets 400.
  const std::string upload =
      "POST /crash_upload HTTP/1.1\r\nContent-Type: multipart/form-data; boundary=b\r\nContent-Length: 5\r\n\r\nhello";
  EXPECT_EQ(StatusOf(Exchange(port, kOneNetwork[0], upload)), 400);
  EXPECT_EQ(StatusOf(Exchange(port, kOneNetwork[1], upload)), 400);
  EXPECT_EQ(StatusOf(Exchange(port, kOneNetwork[2], upload)), 429) << "a third address of the /64 is over it";
  EXPECT_EQ(StatusOf(Exchange(port, kOtherNetwork[0], upload)), 400) << "another /64 has its own";
}

void SignInIsThrottledPerSlash64(int adminPort) {
  const auto ask = [adminPort](const std::string& source, const std::string& authorization) {
    return StatusOf(Exchange(adminPort, source, "GET /api/summary HTTP/1.1\r\nAuthorization: " + authorization + "\r\n\r\n"));
  };
  const std::string right = "Basic YWRtaW46czNjcmV0";  // admin:s3cret
  const std::string wrong = "Basic YWRtaW46d3Jvbmc=";  // admin:wrong
  for (int i = 0; i < 10; ++i) EXPECT_EQ(ask(kOneNetwork[static_cast<size_t>(i % 3)], wrong), 401);
  // A fresh address of the same /64 waits with the others (a slow machine may see one or two guesses
  // through first, each doubling the wait) ...
  int status = 0;
  for (int i = 0; i < 4 && status != 429; ++i) status = ask(kOneNetwork[3], wrong);
  EXPECT_EQ(status, 429);
  // ... and another /64 does not.
  EXPECT_EQ(ask(kOtherNetwork[0], right), 200);
}

void CheckEveryBound() {
  ScratchFolder folder(ScratchFolder::Access::Everyone);
  const std::string password = folder.Write("password", "s3cret\n");
  const std::string listen = std::string("[") + kCollectorAddress + "]:0";
  CollectorProcess collector("sqlite:" + folder.path() + "/events.db",
                             {"--admin-listen", listen, "--admin-password-file", password, "--connections-per-address",
                              std::to_string(kPerAddress), "--uploads-per-minute", "2", "--head-timeout", "30"},
                             listen);
  ConnectionsAreBoundedPerSlash64(collector.port());
  UploadsAreBoundedPerSlash64(collector.port());
  SignInIsThrottledPerSlash64(collector.adminPort());
}

TEST(Ipv6PeerTest, OneSlash64CountsAsOneAddressForConnectionsUploadsAndSignIn) {
  std::string unavailable;
  // Namespaces belong to threads: this one enters its own and starts the collector from there, and
  // the rest of the test program stays where it was.
  std::thread inNamespace([&] {
    unavailable = EnterNamespaceWithIpv6({kCollectorAddress, kOneNetwork[0], kOneNetwork[1], kOneNetwork[2],
                                          kOneNetwork[3], kOtherNetwork[0]});
    if (!unavailable.empty()) return;
    try {
      CheckEveryBound();
    } catch (const std::exception& error) {
      ADD_FAILURE() << error.what();
    }
  });
  inNamespace.join();
  if (!unavailable.empty()) GTEST_SKIP() << "no IPv6 in a network namespace of this test's own here: " << unavailable;
}

}  // namespace
}  // namespace qora::collector::test
