#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace qora::collector::test {

// Makes the calling thread (and the threads and processes it starts) live in a network namespace of
// its own whose loopback has `addresses`, each with a /64. Empty when that worked, else why not (the
// machine gives no IPv6, or no namespaces).
std::string EnterNamespaceWithIpv6(const std::vector<std::string>& addresses);

// A TCP connection from `source` to `destination` on `port`, both IPv6 addresses; closed when it goes.
// Every read on it is bounded.
class Ipv6Connection {
 public:
  // Throws std::runtime_error when it cannot connect.
  Ipv6Connection(const std::string& destination, int port, const std::string& source);
  ~Ipv6Connection();
  Ipv6Connection(Ipv6Connection&& other) noexcept;
  Ipv6Connection(const Ipv6Connection&) = delete;
  Ipv6Connection& operator=(const Ipv6Connection&) = delete;

  // Sends the request and reads the answer to its end; empty when the collector closed at once.
  std::string Exchange(const std::string& request);
  // Sends the request and closes at once, as the agent does.
  void SendAndClose(const std::string& request);
  // True once the collector has closed the connection.
  bool ClosedByServer() const;

 private:
  int socket_;
};

// How many of `connections` the collector still holds, once it holds at most `most` of them or 10 s
// have passed.
size_t StillOpenOnceAtMost(const std::vector<Ipv6Connection>& connections, size_t most);

// Waits (at most 10 s) until `source` is served /healthz on `destination`: the collector frees a
// connection's place once it sees it closed, a moment after the test closed it.
void WaitUntilServed(const std::string& destination, int port, const std::string& source);

}  // namespace qora::collector::test
