#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "host/scoped_fd.h"
#include "http/listen_address.h"

namespace qora::collector {

// The address an option names; a StartRefusal when it is not HOST:PORT.
ListenAddress ParseOrRefuse(const std::string& option, const std::string& text);

// Raises the soft limit on descriptors to the hard one and says how many connections it leaves room
// for: every connection takes a descriptor, so that a burst of senders finds the collector accepting.
size_t RaiseDescriptorLimit();

struct PortSettings {
  ListenAddress publicAddress;
  bool adminOn = true;
  ListenAddress adminAddress;
  size_t acceptors = 4;    // listening sockets sharing the public port, each read by a thread
  bool reusePort = false;  // share the ports with collectors already there, instead of refusing
};

// The collector's listening sockets, and where they listen as a line of the start shows it.
struct CollectorPorts {
  std::vector<ScopedFd> publicListeners;
  std::vector<ScopedFd> adminListeners;  // none when the admin listener is off
  std::string shownPublic;
  std::string shownAdmin;  // "none" when off
};

// Opens the ports (before the collector drops its rights: ports below 1024 need root); a
// StartRefusal when a port is taken or cannot be listened on.
CollectorPorts OpenCollectorPorts(const PortSettings& settings);

}  // namespace qora::collector
