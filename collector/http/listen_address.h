#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "host/scoped_fd.h"

namespace qora::collector {

struct ListenAddress {
  std::string host;
  int port = 0;
};

// "HOST:PORT" (or "[v6]:PORT"), the port 0 to 65535.
std::optional<ListenAddress> ParseListenAddress(std::string_view text);

// A listening TCP socket on the address, with a deep accept queue so that a burst of fire-and-forget
// senders is never turned away by the kernel before the collector can accept them. Several listeners
// may share one port: the kernel spreads connections over them, each with a queue of its own. Throws
// std::runtime_error when it cannot listen.
ScopedFd OpenListener(const ListenAddress& address);

// True when something already listens on the address's port: a listener opened now would share the
// port with it (several acceptors share one port on purpose) and split its traffic without a word.
// Port 0 is never taken. The check is a bind without port sharing, released at once.
bool PortTaken(const ListenAddress& address);

// True for 127.0.0.0/8, ::1 and "localhost": nobody off this machine can reach such a listener.
bool IsLoopback(const std::string& host);

// The port a listener is bound to (for port 0).
int BoundPort(int listener);

}  // namespace qora::collector
