#include "http/listen_address.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <stdexcept>

namespace qora::collector {
namespace {

// The kernel caps this at net.core.somaxconn.
constexpr int kAcceptQueue = 65535;

struct FreeAddresses {
  void operator()(addrinfo* list) const { freeaddrinfo(list); }
};
using Addresses = std::unique_ptr<addrinfo, FreeAddresses>;

// The local addresses HOST:PORT names, as a listener binds them; empty, with the lookup's error code in
// `lookupError`, when the host does not resolve.
Addresses BindableAddresses(const ListenAddress& address, int& lookupError) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  lookupError = getaddrinfo(address.host.c_str(), std::to_string(address.port).c_str(), &hints, &found);
  return Addresses(lookupError == 0 ? found : nullptr);
}

}  // namespace

std::optional<ListenAddress> ParseListenAddress(std::string_view text) {
  const size_t colon = text.rfind(':');
  if (colon == std::string_view::npos || colon == 0 || colon + 1 == text.size()) return std::nullopt;
  std::string_view host = text.substr(0, colon);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  int port = 0;
  for (char c : text.substr(colon + 1)) {
    if (c < '0' || c > '9') return std::nullopt;
    port = port * 10 + (c - '0');
    if (port > 65535) return std::nullopt;
  }
  return ListenAddress{std::string(host), port};
}

ScopedFd OpenListener(const ListenAddress& address) {
  int lookup = 0;
  const Addresses found = BindableAddresses(address, lookup);
  if (!found) throw std::runtime_error("cannot resolve " + address.host + ": " + gai_strerror(lookup));
  std::string failure = "no address";
  for (addrinfo* candidate = found.get(); candidate != nullptr; candidate = candidate->ai_next) {
    ScopedFd listener(socket(candidate->ai_family, candidate->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!listener.valid()) continue;
    const int on = 1;
    setsockopt(listener.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    setsockopt(listener.get(), SOL_SOCKET, SO_REUSEPORT, &on, sizeof on);
    if (bind(listener.get(), candidate->ai_addr, candidate->ai_addrlen) == 0 &&
        listen(listener.get(), kAcceptQueue) == 0) {
      return listener;
    }
    failure = std::strerror(errno);
  }
  throw std::runtime_error("cannot listen on " + address.host + ":" + std::to_string(address.port) + ": " + failure);
}

bool PortTaken(const ListenAddress& address) {
  if (address.port == 0) return false;
  int lookup = 0;
  const Addresses found = BindableAddresses(address, lookup);
  bool taken = false;
  for (addrinfo* candidate = found.get(); candidate != nullptr && !taken; candidate = candidate->ai_next) {
    const ScopedFd probe(socket(candidate->ai_family, candidate->ai_socktype | SOCK_CLOEXEC, 0));
    if (!probe.valid()) continue;
    const int on = 1;
    setsockopt(probe.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    taken = bind(probe.get(), candidate->ai_addr, candidate->ai_addrlen) != 0 && errno == EADDRINUSE;
  }
  return taken;
}

bool IsLoopback(const std::string& host) {
  if (host == "localhost" || host == "::1" || host == "[::1]") return true;
  in_addr v4{};
  return inet_pton(AF_INET, host.c_str(), &v4) == 1 && (ntohl(v4.s_addr) >> 24) == 127;
}

int BoundPort(int listener) {
  sockaddr_storage bound{};
  socklen_t length = sizeof bound;
  getsockname(listener, reinterpret_cast<sockaddr*>(&bound), &length);
  if (bound.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port);
  return ntohs(reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
}

}  // namespace qora::collector
