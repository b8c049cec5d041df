// An IPv6 peer is bounded by its /64: a site that holds one may use any of its 2^64 addresses, so
// bounds per address would bound nothing. Tried in a network namespace of the test's own, whose
// loopback gets addresses of two /64s; skipped where the machine cannot give one.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <thread>
#include <vector>

#include "service/service_test.h"
#include "support/scratch_folder.h"

namespace qora::collector::test {
namespace {

const char kCollectorAddress[] = "fd00::1";
const std::vector<std::string> kOneNetwork = {"fd00::2", "fd00::3", "fd00::4", "fd00::5"};
const std::vector<std::string> kOtherNetwork = {"fd00:0:0:1::2"};
constexpr size_t kPerAddress = 8;

// Makes the calling thread (and the processes it starts) live in a network namespace of its own with
// the addresses above on its loopback. Empty when that worked, else why not.
std::string EnterNamespaceWithIpv6() {
  if (unshare(CLONE_NEWNET) != 0) return std::string("unshare(CLONE_NEWNET): ") + std::strerror(errno);
  std::string command = "ip link set lo up";
  for (const std::string& address : {std::string(kCollectorAddress), kOneNetwork[0], kOneNetwork[1], kOneNetwork[2],
                                     kOneNetwork[3], kOtherNetwork[0]}) {
    command += " && ip -6 addr add " + address + "/64 dev lo nodad";
  }
  if (std::system((command + " >/dev/null 2>&1").c_str()) != 0) return "ip could not put IPv6 addresses on lo";
  return "";
}

// A connection from `source` to the collector's address; closed when it goes.
class Ipv6Connection {
 public:
  Ipv6Connection(int port, const std::string& source) : socket_(socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    const timeval timeout{10, 0};  // every read is bounded
    setsockopt(socket_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    sockaddr_in6 local{};
    local.sin6_family = AF_INET6;
    inet_pton(AF_INET6, source.c_str(), &local.sin6_addr);
    sockaddr_in6 remote{};
    remote.sin6_family = AF_INET6;
    remote.sin6_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET6, kCollectorAddress, &remote.sin6_addr);
    if (bind(socket_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        connect(socket_, reinterpret_cast<sockaddr*>(&remote), sizeof remote) != 0) {
      const int error = errno;
      close(socket_);
      throw std::runtime_error("connect from " + source + ": " + std::strerror(error));
    }
  }
  ~Ipv6Connection() {
    if (socket_ >= 0) close(socket_);
  }
  Ipv6Connection(Ipv6Connection&& other) noexcept : socket_(other.socket_) { other.socket_ = -1; }
  Ipv6Connection(const Ipv6Connection&) = delete;
  Ipv6Connection& operator=(const Ipv6Connection&) = delete;

  // Sends the request and reads the answer to its end; empty when the collector closed at once.
  std::string Exchange(const std::string& request) {
    send(socket_, request.data(), request.size(), MSG_NOSIGNAL);
    std::string answer;
    char block[4096];
    for (ssize_t got; (got = recv(socket_, block, sizeof block, 0)) > 0;) answer.append(block, static_cast<size_t>(got));
    return answer;
  }
  // True once the collector has closed the connection.
  bool ClosedByServer() const {
    char byte;
    const ssize_t got = recv(socket_, &byte, 1, MSG_DONTWAIT | MSG_PEEK);
    return got == 0 || (got < 0 && errno != EAGAIN);
  }

 private:
  int socket_;
};

std::string Exchange(int port, const std::string& source, const std::string& request) {
  return Ipv6Connection(port, source).Exchange(request);
}

void ConnectionsAreBoundedPerSlash64(int port) {
  // Three addresses of one /64 each try to hold the whole share of one address.
  std::vector<Ipv6Connection> held;
  for (size_t i = 0; i < kPerAddress; ++i) {
    for (size_t a = 0; a < 3; ++a) held.emplace_back(port, kOneNetwork[a]);
  }
  size_t open = held.size();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (open > kPerAddress && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    open = 0;
    for (const Ipv6Connection& connection : held) open += connection.ClosedByServer() ? 0u : 1u;
  }
  EXPECT_EQ(open, kPerAddress) << "the /64 holds one address's share, however many it uses";
  // A fourth address of that /64 is turned away at once; another /64 has a whole share of its own,
  // and its events are stored meanwhile.
  EXPECT_EQ(StatusOf(Exchange(port, kOneNetwork[3], AgentRequest("6", "1", "monitor_start"))), 0);
  std::vector<Ipv6Connection> others;
  for (size_t i = 0; i < kPerAddress; ++i) others.emplace_back(port, kOtherNetwork[0]);
  for (size_t i = 0; i < kPerAddress; ++i) {
    EXPECT_EQ(StatusOf(others[i].Exchange(AgentRequest("6", std::to_string(i + 2), "monitor_start"))),
              204);
  }
}

// The collector frees a place once it sees its connection closed, a moment after the test closed it.
void WaitUntilServed(int port, const std::string& source) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (StatusOf(Exchange(port, source, "GET /healthz HTTP/1.1\r\n\r\n")) != 200 &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

void UploadsAreBoundedPerSlash64(int port) {
  WaitUntilServed(port, kOneNetwork[0]);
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
    unavailable = EnterNamespaceWithIpv6();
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
