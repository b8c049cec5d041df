#include "support/ipv6_loopback.h"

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

#include "support/raw_client.h"

namespace qora::collector::test {

std::string EnterNamespaceWithIpv6(const std::vector<std::string>& addresses) {
  if (unshare(CLONE_NEWNET) != 0) return std::string("unshare(CLONE_NEWNET): ") + std::strerror(errno);
  std::string command = "ip link set lo up";
  for (const std::string& address : addresses) command += " && ip -6 addr add " + address + "/64 dev lo nodad";
  if (std::system((command + " >/dev/null 2>&1").c_str()) != 0) return "ip could not put IPv6 addresses on lo";
  return "";
}

Ipv6Connection::Ipv6Connection(const std::string& destination, int port, const std::string& source)
    : socket_(socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
  const timeval timeout{10, 0};  // every read is bounded
  setsockopt(socket_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  sockaddr_in6 local{};
  local.sin6_family = AF_INET6;
  inet_pton(AF_INET6, source.c_str(), &local.sin6_addr);
  sockaddr_in6 remote{};
  remote.sin6_family = AF_INET6;
  remote.sin6_port = htons(static_cast<uint16_t>(port));
  inet_pton(AF_INET6, destination.c_str(), &remote.sin6_addr);
  if (bind(socket_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
      connect(socket_, reinterpret_cast<sockaddr*>(&remote), sizeof remote) != 0) {
    const int error = errno;
    close(socket_);
    throw std::runtime_error("connect from " + source + ": " + std::strerror(error));
  }
}

Ipv6Connection::~Ipv6Connection() {
  if (socket_ >= 0) close(socket_);
}

Ipv6Connection::Ipv6Connection(Ipv6Connection&& other) noexcept : socket_(other.socket_) { other.socket_ = -1; }

std::string Ipv6Connection::Exchange(const std::string& request) {
  send(socket_, request.data(), request.size(), MSG_NOSIGNAL);
  std::string answer;
  char block[4096];
  for (ssize_t got; (got = recv(socket_, block, sizeof block, 0)) > 0;) answer.append(block, static_cast<size_t>(got));
  return answer;
}

void Ipv6Connection::SendAndClose(const std::string& request) {
  send(socket_, request.data(), request.size(), MSG_NOSIGNAL);
  close(socket_);
  socket_ = -1;
}

bool Ipv6Connection::ClosedByServer() const {
  char byte;
  const ssize_t got = recv(socket_, &byte, 1, MSG_DONTWAIT | MSG_PEEK);
  return got == 0 || (got < 0 && errno != EAGAIN);
}

size_t StillOpenOnceAtMost(const std::vector<Ipv6Connection>& connections, size_t most) {
  size_t open = connections.size();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (open > most && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    open = 0;
    for (const Ipv6Connection& connection : connections) open += connection.ClosedByServer() ? 0u : 1u;
  }
  return open;
}

void WaitUntilServed(const std::string& destination, int port, const std::string& source) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (StatusOf(Ipv6Connection(destination, port, source).Exchange("GET /healthz HTTP/1.1\r\n\r\n")) != 200 &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

}  // namespace qora::collector::test
