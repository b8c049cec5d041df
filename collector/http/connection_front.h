#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "host/scoped_fd.h"
#include "http/body_places.h"
#include "http/head_verdict.h"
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

  // Connections one address (one PeerKey: an IPv6 /64 as one) may hold open at once; a further one is
  // closed as soon as it is accepted. Addresses in `unboundedPeers` (trusted proxies, whose connections
  // carry many senders) are exempt, each by itself.
  size_t maxPerPeer = 64;
  std::vector<std::string> unboundedPeers;
  std::atomic<uint64_t> accepted{0};
  std::atomic<uint64_t> headTimeouts{0};
  std::atomic<uint64_t> bodyTimeouts{0};  // bodies that missed their deadline or fell behind their pace

  // Bodies the fronts read into memory at once, and the bytes they hold until answered; the body
  // furthest behind gives way to a new one (see BodyPlaces).
  BodyPlaces bodies;
  // Bodies streamed to a sink at once (symbol uploads): each holds a file and the disk's attention for
  // minutes, not memory, so they are bounded apart. Past this, a further one gets 503 from its head.
  size_t maxStreams = 4;
  std::atomic<size_t> streams{0};
  std::atomic<uint64_t> refusedForPeer{0};
  // False (and nothing taken) when the address holds its share already.
  bool TakePeerPlace(const std::string& peer);
  void FreePeerPlace(const std::string& peer);

 private:
  bool IsUnbounded(const std::string& peer) const;
  std::mutex peersMutex_;
  std::unordered_map<std::string, size_t> perPeer_;  // by PeerKey; at most maxConnections entries
};

// Accepts connections and reads request heads without ever blocking, on one thread, so that slow or
// idle peers hold no worker and a burst of senders is accepted at once. Once a head is whole, `judge`
// (the listener's service) says what follows: the request goes to `handOff`, or its body is read here
// first, or a short answer is sent at once and the body is never read. A connection whose head is
// slow past the head timeout, or whose body misses its deadline or pace, is closed. Bytes that arrived
// before the sender closed or reset the connection are still read.
class ConnectionFront {
 public:
  using HandOff = std::function<void(ReceivedRequest)>;
  // Runs on the front's thread with the whole head in request.bytes; it may keep what it parsed in the
  // request. It must not block.
  using Judge = std::function<HeadVerdict(ReceivedRequest&)>;

  // A connection handed back for another request (Resume) may stay idle `keptOpenIdle` before its
  // next head must be whole.
  ConnectionFront(ScopedFd listener, ConnectionBudget& budget, std::chrono::milliseconds headTimeout,
                  std::chrono::milliseconds keptOpenIdle, Judge judge, HandOff handOff);
  ~ConnectionFront();
  ConnectionFront(const ConnectionFront&) = delete;
  ConnectionFront& operator=(const ConnectionFront&) = delete;

  // Serves until Stop(); then accepts what already waits in the queue, stops listening, and returns
  // once every connection it still reads has been handed off or has timed out.
  void Run();
  // Safe from any thread.
  void Stop();
  // A worker is done with a handed-off request, and has closed its socket if it still had one; the
  // memory its body held is free. Any acceptor may take the freed place, so all of them hear of it.
  static void Released(ConnectionBudget& budget, bool closedSocket, ReceivedRequest& request);
  // A worker has answered a request and the connection stays open: it comes back here (to the front
  // that accepted it) to wait for its next head, with whatever followed the request in `bytes`. Safe
  // from any thread; once the front has stopped, the connection is closed instead.
  void Resume(ReceivedRequest request);
  void WakeIfPaused();

 private:
  enum class Stage {
    Head,   // reading the head
    Body,   // reading a body the judge asked for
    Linger  // an answer went out before the body: what the sender still sends is read and dropped
  };
  using Clock = std::chrono::steady_clock;
  using Deadlines = std::set<std::pair<Clock::time_point, int>>;
  struct Connection {
    ReceivedRequest request;
    Stage stage = Stage::Head;
    size_t wanted = 0;  // Body: the head's and the body's bytes together
    uint64_t bodyPlace = 0;  // Body read into memory: its place among the listener's bodies
    size_t bodyBytes = 0;    // Body: its declared length
    std::shared_ptr<BodySink> sink;  // Body: takes the body's pieces, which are then not kept
    size_t streamed = 0;             // given to the sink so far
    bool answerHalfClosed = false;
    Clock::time_point bodyStart;
    Clock::time_point bodyDeadline;
    std::chrono::milliseconds paceGrace{0};
    size_t leastBytesPerSecond = 0;
    Deadlines::iterator deadline;  // when it is cut, unless it moves on first
  };

  // Accepts at most `most` of the connections waiting on the listener, and reads what came with each.
  void AcceptWaiting(size_t most);
  void TakeResumed();
  void DropIdleKeptOpen();
  void CloseResumed(ReceivedRequest& request);
  void ReadFrom(int socket);
  void HeadIsWhole(int socket, bool halfClosed, bool reset);
  void BodyProgress(int socket, bool halfClosed, bool reset);
  bool Stream(int socket, std::string_view piece);
  void EndBody(Connection& connection);
  void CutBodiesThatGaveWay();
  void AnswerBusy(int socket, const char* why);
  void AnswerAndLinger(int socket, const std::string& answer);
  void Finish(int socket, bool peerGone);
  void Drop(int socket);
  void Schedule(Connection& connection, int socket, Clock::time_point when);
  void ExpireSlow();
  void PauseAccepting(bool pause);
  int NextTimeoutMillis() const;

  ScopedFd listener_;
  ConnectionBudget& budget_;
  std::chrono::milliseconds headTimeout_;
  std::chrono::milliseconds keptOpenIdle_;
  Judge judge_;
  HandOff handOff_;
  ScopedFd epoll_;
  ScopedFd wake_;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> acceptPaused_{false};
  size_t bodyFront_ = 0;  // this front among those that read the listener's bodies
  std::atomic<bool> bodiesGaveWay_{false};
  std::unordered_map<int, Connection> connections_;
  Deadlines deadlines_;
  std::mutex resumedMutex_;
  std::vector<ReceivedRequest> resumed_;  // at most the connections open: each is one of them
  bool ended_ = false;                    // Run has returned: nothing is resumed any more
};

}  // namespace qora::collector
