#include "host/collector_ports.h"

#include <sys/resource.h>

#include <algorithm>
#include <optional>
#include <stdexcept>

#include "host/start_refusal.h"

namespace qora::collector {
namespace {

constexpr size_t kReservedDescriptors = 64;  // the database, the listeners, epoll, files
constexpr size_t kMostConnections = 65536;

// The listening sockets for one address: `count` of them sharing the port, each with its own queue.
std::vector<ScopedFd> OpenListeners(const std::string& option, const ListenAddress& address, size_t count,
                                    bool reusePort) {
  if (!reusePort && PortTaken(address)) {
    throw StartRefusal(option + " " + address.host + ":" + std::to_string(address.port) +
                       ": the port is taken by another program (--reuse-port shares it on purpose)");
  }
  std::vector<ScopedFd> listeners;
  try {
    listeners.emplace_back(OpenListener(address));
    const ListenAddress bound{address.host, BoundPort(listeners.front().get())};
    while (listeners.size() < count) listeners.emplace_back(OpenListener(bound));
  } catch (const std::runtime_error& error) {
    throw StartRefusal(option + ": " + error.what());
  }
  return listeners;
}

std::string Shown(const ListenAddress& address, int listener) {
  const bool v6 = address.host.find(':') != std::string::npos;
  return (v6 ? "[" + address.host + "]" : address.host) + ":" + std::to_string(BoundPort(listener));
}

}  // namespace

ListenAddress ParseOrRefuse(const std::string& option, const std::string& text) {
  const std::optional<ListenAddress> address = ParseListenAddress(text);
  if (!address) throw StartRefusal(option + " must be HOST:PORT, not " + text);
  return *address;
}

size_t RaiseDescriptorLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 1024 - kReservedDescriptors;
  if (limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
    getrlimit(RLIMIT_NOFILE, &limit);
  }
  const size_t usable = limit.rlim_cur > 2 * kReservedDescriptors ? limit.rlim_cur - kReservedDescriptors : 64;
  return std::min(usable, kMostConnections);
}

CollectorPorts OpenCollectorPorts(const PortSettings& settings) {
  CollectorPorts ports;
  ports.publicListeners = OpenListeners("--listen", settings.publicAddress, settings.acceptors, settings.reusePort);
  if (settings.adminOn) {
    ports.adminListeners = OpenListeners("--admin-listen", settings.adminAddress, 1, settings.reusePort);
  }
  ports.shownPublic = Shown(settings.publicAddress, ports.publicListeners.front().get());
  ports.shownAdmin =
      settings.adminOn ? Shown(settings.adminAddress, ports.adminListeners.front().get()) : std::string("none");
  return ports;
}

}  // namespace qora::collector
