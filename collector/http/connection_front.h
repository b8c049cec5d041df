#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "host/scoped_fd.h"
#include "http/received_request.h"

namespace qora::collector {

// What all the acceptors of one service may hold together.
struct ConnectionBudget {
  size_t maxConnections = 4096;  // open at once, from accept to close
  size_t maxInFlight = 65536;    // handed off and not yet answered, open or not
  std::atomic<size_t> open{0};
  std::atomic<size_t> inFlight{0};
  std::function<void()> freed;  // told whenever a place frees up, so that paused acceptors go on
  bool HasRoom() const { return open < maxConnections && inFlight < maxInFlight; }

  // Connections one address may hold open at once; a further one is closed as soon as it is accepted.
  // Addresses in `unboundedPeers` (trusted proxies, whose connections carry many senders) are exempt.
  size_t maxPerPeer = 64;
  std::vector<std::string> unboundedPeers;
  std::atomic<uint64_t> headTimeouts{0};
  std::atomic<uint64_t> refusedForPeer{0};
  // False (and nothing taken) when the address holds its share already.
  bool TakePeerPlace(const std::string& peer);
  void FreePeerPlace(const std::string& peer);

 private:
  std::mutex peersMutex_;
  std::unordered_map<std::string, size_t> perPeer_;  // at most maxConnections entries
};

// Accepts connections and reads request heads without ever blocking, on one thread, so that slow or
// idle peers hold no worker and a burst of senders is accepted at once. A connection whose head is
// complete, or breaks a limit, goes to `handOff`; one that stays silent or slow past the head timeout
// is closed. Bytes that arrived before the sender closed or reset the connection are still read.
class ConnectionFront {
 public:
  using HandOff = std::function<void(ReceivedRequest)>;

  ConnectionFront(ScopedFd listener, ConnectionBudget& budget, std::chrono::milliseconds headTimeout, HandOff handOff);
  ~ConnectionFront();
  ConnectionFront(const ConnectionFront&) = delete;
  ConnectionFront& operator=(const ConnectionFront&) = delete;

  // Serves until Stop(); then accepts what already waits in the queue, stops listening, and returns
  // once every connection it still reads has been handed off or has timed out.
  void Run();
  // Safe from any thread.
  void Stop();
  // A worker is done with a handed-off request, and has closed its socket if it still had one. Any
  // acceptor may take the freed place, so all of them hear of it.
  static void Released(ConnectionBudget& budget, bool closedSocket, const std::string& peer);
  void WakeIfPaused();

 private:
  struct Reading {
    std::string bytes;
    std::string peer;
    int peerPort = 0;
    size_t headLength = 0;
    std::chrono::steady_clock::time_point deadline;
    std::list<int>::iterator inOrder;
  };

  void AcceptWaiting();
  void ReadFrom(int socket);
  void Finish(int socket, int refuseWith, bool peerGone);
  void Drop(int socket);
  void ExpireSlow();
  void PauseAccepting(bool pause);
  int NextTimeoutMillis() const;

  ScopedFd listener_;
  ConnectionBudget& budget_;
  std::chrono::milliseconds headTimeout_;
  HandOff handOff_;
  ScopedFd epoll_;
  ScopedFd wake_;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> acceptPaused_{false};
  std::unordered_map<int, Reading> reading_;
  std::list<int> byDeadline_;  // accept order is deadline order: every head gets the same time
};

}  // namespace qora::collector
