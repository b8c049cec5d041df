#include "http/connection_front.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "http/answer_writer.h"
#include "http/peer_key.h"
#include "http/request_head.h"

namespace qora::collector {
namespace {

constexpr int kEventsPerWait = 256;
// Connections accepted in one go before the front turns to its other sockets, and to a stop, again:
// senders that connect again as soon as they are answered would otherwise keep it accepting for as
// long as they come (the listener is read level-triggered, so the rest wait for the next round).
constexpr size_t kAcceptsPerRound = 64;
// How long an answer sent before the body waits for the sender to stop sending.
constexpr auto kLingerTime = std::chrono::seconds(2);

int64_t NowUtcMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The connections the kernel has ready for accept on a listener now (what ss shows as its Recv-Q),
// from its TCP_INFO; a round's worth when it cannot say.
size_t ConnectionsWaiting(int listener) {
  tcp_info info{};
  socklen_t length = sizeof info;
  if (getsockopt(listener, IPPROTO_TCP, TCP_INFO, &info, &length) != 0) return kAcceptsPerRound;
  return info.tcpi_unacked;
}

void PeerOf(const sockaddr_storage& address, std::string& ip, int& port) {
  char text[INET6_ADDRSTRLEN] = {};
  if (address.ss_family == AF_INET6) {
    const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&address);
    if (IN6_IS_ADDR_V4MAPPED(&v6->sin6_addr)) {
      // An IPv4 peer of a dual-stack listener is named as itself, as --trusted-proxy and the stored
      // events name it, not as ::ffff:a.b.c.d.
      in_addr v4;
      std::memcpy(&v4, v6->sin6_addr.s6_addr + 12, sizeof v4);
      inet_ntop(AF_INET, &v4, text, sizeof text);
    } else {
      inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text);
    }
    port = ntohs(v6->sin6_port);
  } else {
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(&address);
    inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text);
    port = ntohs(v4->sin_port);
  }
  ip = text;
}

}  // namespace

ConnectionFront::ConnectionFront(ScopedFd listener, ConnectionBudget& budget, std::chrono::milliseconds headTimeout,
                                 std::chrono::milliseconds keptOpenIdle, Judge judge, HandOff handOff)
    : listener_(std::move(listener)),
      budget_(budget),
      headTimeout_(headTimeout),
      keptOpenIdle_(keptOpenIdle),
      judge_(std::move(judge)),
      handOff_(std::move(handOff)),
      epoll_(epoll_create1(EPOLL_CLOEXEC)),
      wake_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
  if (!epoll_.valid() || !wake_.valid()) throw std::runtime_error(std::string("epoll: ") + std::strerror(errno));
  epoll_event listen{};
  listen.events = EPOLLIN;
  listen.data.fd = listener_.get();
  epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, listener_.get(), &listen);
  epoll_event wake{};
  wake.events = EPOLLIN;
  wake.data.fd = wake_.get();
  epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, wake_.get(), &wake);
  bodyFront_ = budget_.bodies.AddFront([this] {
    bodiesGaveWay_ = true;
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = write(wake_.get(), &one, sizeof one);
  });
}

// The connections still held close with their requests.
ConnectionFront::~ConnectionFront() = default;

void ConnectionFront::Stop() {
  stopping_ = true;
  const uint64_t one = 1;
  [[maybe_unused]] const ssize_t written = write(wake_.get(), &one, sizeof one);
}

bool ConnectionBudget::IsUnbounded(const std::string& peer) const {
  return std::find(unboundedPeers.begin(), unboundedPeers.end(), peer) != unboundedPeers.end();
}

bool ConnectionBudget::TakePeerPlace(const std::string& peer) {
  if (IsUnbounded(peer)) return true;
  const std::string key = PeerKey(peer);
  std::lock_guard<std::mutex> lock(peersMutex_);
  size_t& held = perPeer_[key];
  if (held >= maxPerPeer) {
    if (held == 0) perPeer_.erase(key);
    return false;
  }
  ++held;
  return true;
}

void ConnectionBudget::FreePeerPlace(const std::string& peer) {
  // A trusted proxy's place was never taken, even when others of its /64 hold theirs.
  if (IsUnbounded(peer)) return;
  std::lock_guard<std::mutex> lock(peersMutex_);
  const auto found = perPeer_.find(PeerKey(peer));
  if (found == perPeer_.end()) return;
  if (--found->second == 0) perPeer_.erase(found);
}

void ConnectionFront::Released(ConnectionBudget& budget, bool closedSocket, ReceivedRequest& request) {
  budget.bodies.Release(std::exchange(request.heldBodyBytes, 0));
  if (closedSocket) {
    --budget.open;
    budget.FreePeerPlace(request.peer);
  }
  --budget.inFlight;
  if (budget.freed) budget.freed();
}

void ConnectionFront::Resume(ReceivedRequest request) {
  {
    std::lock_guard<std::mutex> lock(resumedMutex_);
    if (!ended_) {
      resumed_.push_back(std::move(request));
      const uint64_t one = 1;
      [[maybe_unused]] const ssize_t written = write(wake_.get(), &one, sizeof one);
      return;
    }
  }
  CloseResumed(request);
}

void ConnectionFront::CloseResumed(ReceivedRequest& request) {
  request.socket.Reset();
  Released(budget_, true, request);
}

void ConnectionFront::TakeResumed() {
  std::vector<ReceivedRequest> resumed;
  {
    std::lock_guard<std::mutex> lock(resumedMutex_);
    resumed.swap(resumed_);
  }
  for (ReceivedRequest& request : resumed) {
    // Stopping: the proxy opens a new connection for its next request, to a collector that serves it.
    if (stopping_) {
      CloseResumed(request);
      continue;
    }
    // Answered: its body's memory is free.
    budget_.bodies.Release(std::exchange(request.heldBodyBytes, 0));
    const int socket = request.socket.get();
    Connection& connection = connections_[socket];
    connection.request.socket = std::move(request.socket);
    connection.request.peer = std::move(request.peer);
    connection.request.peerPort = request.peerPort;
    connection.request.answeredBefore = request.answeredBefore;
    connection.request.bytes = std::move(request.bytes);
    connection.deadline = deadlines_.end();
    Schedule(connection, socket, Clock::now() + keptOpenIdle_);
    --budget_.inFlight;
    epoll_event readable{};
    readable.events = EPOLLIN | EPOLLRDHUP;
    readable.data.fd = socket;
    epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, socket, &readable);
    // The next request may have come with the last one.
    ReadFrom(socket);
  }
  // Each was in flight until now: a paused acceptor may go on.
  if (!resumed.empty() && budget_.freed) budget_.freed();
}

// A kept-open connection with no request begun is only waiting: on stopping it goes at once, not at
// the end of its idle time.
void ConnectionFront::DropIdleKeptOpen() {
  std::vector<int> idle;
  for (const auto& [socket, connection] : connections_) {
    if (connection.stage == Stage::Head && connection.request.answeredBefore > 0 && connection.request.bytes.empty()) {
      idle.push_back(socket);
    }
  }
  for (int socket : idle) Drop(socket);
}

void ConnectionFront::WakeIfPaused() {
  if (!acceptPaused_) return;
  const uint64_t one = 1;
  [[maybe_unused]] const ssize_t written = write(wake_.get(), &one, sizeof one);
}

void ConnectionFront::Run() {
  epoll_event events[kEventsPerWait];
  for (;;) {
    const int ready = epoll_wait(epoll_.get(), events, kEventsPerWait, NextTimeoutMillis());
    if (ready < 0 && errno != EINTR) throw std::runtime_error(std::string("epoll_wait: ") + std::strerror(errno));
    for (int i = 0; i < ready; ++i) {
      const int socket = events[i].data.fd;
      if (socket == wake_.get()) {
        uint64_t count;
        [[maybe_unused]] const ssize_t got = read(wake_.get(), &count, sizeof count);
      } else if (socket == listener_.get()) {
        AcceptWaiting(kAcceptsPerRound);
      } else {
        ReadFrom(socket);
      }
    }
    if (acceptPaused_ && budget_.HasRoom() && listener_.valid()) {
      PauseAccepting(false);
      AcceptWaiting(kAcceptsPerRound);
    }
    TakeResumed();
    if (bodiesGaveWay_.exchange(false)) CutBodiesThatGaveWay();
    ExpireSlow();
    if (stopping_ && listener_.valid()) {
      // Whoever already connected gets served; only then does the port close. Only they: those
      // who connect meanwhile would keep the stop from ending for as long as they come.
      AcceptWaiting(ConnectionsWaiting(listener_.get()));
      epoll_ctl(epoll_.get(), EPOLL_CTL_DEL, listener_.get(), nullptr);
      listener_.Reset();
    }
    if (stopping_) DropIdleKeptOpen();
    if (stopping_ && connections_.empty()) {
      std::lock_guard<std::mutex> lock(resumedMutex_);
      if (resumed_.empty()) {
        ended_ = true;
        return;
      }
    }
  }
}

void ConnectionFront::PauseAccepting(bool pause) {
  epoll_event listen{};
  listen.events = pause ? 0u : static_cast<uint32_t>(EPOLLIN);
  listen.data.fd = listener_.get();
  epoll_ctl(epoll_.get(), EPOLL_CTL_MOD, listener_.get(), &listen);
  acceptPaused_ = pause;
}

void ConnectionFront::AcceptWaiting(size_t most) {
  for (size_t tried = 0; tried < most && listener_.valid(); ++tried) {
    if (!budget_.HasRoom()) {
      // The kernel's queue holds the rest until a connection closes.
      if (!acceptPaused_) PauseAccepting(true);
      return;
    }
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    ScopedFd accepted(
        accept4(listener_.get(), reinterpret_cast<sockaddr*>(&address), &length, SOCK_NONBLOCK | SOCK_CLOEXEC));
    if (!accepted.valid()) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      if (errno == EMFILE || errno == ENFILE) {
        // Out of descriptors: wait for a connection to close rather than spin on the ready queue.
        if (budget_.open > 0 && !acceptPaused_) PauseAccepting(true);
      }
      return;
    }
    std::string peer;
    int peerPort = 0;
    PeerOf(address, peer, peerPort);
    if (!budget_.TakePeerPlace(peer)) {
      // One address holding its whole share already: this one is not even read.
      ++budget_.refusedForPeer;
      continue;
    }
    ++budget_.open;
    ++budget_.accepted;
    const int socket = accepted.get();
    Connection& connection = connections_[socket];
    connection.request.socket = std::move(accepted);
    connection.request.peer = std::move(peer);
    connection.request.peerPort = peerPort;
    connection.deadline = deadlines_.end();
    Schedule(connection, socket, Clock::now() + headTimeout_);
    epoll_event readable{};
    readable.events = EPOLLIN | EPOLLRDHUP;
    readable.data.fd = socket;
    epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, socket, &readable);
    // A fire-and-forget sender's request is usually in already: read it now, not one wait later.
    ReadFrom(socket);
  }
}

void ConnectionFront::Schedule(Connection& connection, int socket, Clock::time_point when) {
  if (connection.deadline != deadlines_.end()) deadlines_.erase(connection.deadline);
  connection.deadline = deadlines_.emplace(when, socket).first;
}

void ConnectionFront::ReadFrom(int socket) {
  const auto found = connections_.find(socket);
  if (found == connections_.end()) return;
  Connection& connection = found->second;
  std::string& bytes = connection.request.bytes;
  // A head is read up to its limit; a body up to its length, so that nothing past it is taken.
  const size_t limit = connection.stage == Stage::Head ? kHeadBufferLimit : connection.wanted;
  bool halfClosed = false;  // the sender shut its side down: it may still read an answer
  bool reset = false;       // reset, or broken: nobody is left to answer
  char block[16384];
  for (;;) {
    const bool discarding = connection.stage == Stage::Linger;
    const size_t have = bytes.size() + connection.streamed;
    if (!discarding && have >= limit) break;
    const size_t room = discarding ? sizeof block : std::min(sizeof block, limit - have);
    const ssize_t got = recv(socket, block, room, 0);
    if (got > 0) {
      if (connection.sink && connection.stage == Stage::Body) {
        // A refusal answers and lingers, and may have dropped the connection: nothing more here.
        if (!Stream(socket, std::string_view(block, static_cast<size_t>(got)))) return;
      } else if (!discarding) {
        bytes.append(block, static_cast<size_t>(got));
      }
      continue;
    }
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && errno == EAGAIN) break;
    (got == 0 ? halfClosed : reset) = true;
    break;
  }
  switch (connection.stage) {
    case Stage::Head:
      return HeadIsWhole(socket, halfClosed, reset);
    case Stage::Body:
      return BodyProgress(socket, halfClosed, reset);
    case Stage::Linger:
      if (halfClosed || reset) Drop(socket);
      return;
  }
}

void ConnectionFront::HeadIsWhole(int socket, bool halfClosed, bool reset) {
  Connection& connection = connections_.at(socket);
  ReceivedRequest& request = connection.request;
  const HeadScan scan = ScanRequestHead(request.bytes);
  switch (scan.state) {
    case HeadState::Complete:
      break;
    case HeadState::RequestLineTooLong:
      request.refuseWith = 414;
      return Finish(socket, halfClosed || reset);
    case HeadState::HeaderBlockTooLong:
      request.refuseWith = 431;
      return Finish(socket, halfClosed || reset);
    case HeadState::Incomplete:
      if (halfClosed || reset) Drop(socket);  // gone before a whole request came: nothing to answer or store
      return;
  }
  request.headLength = scan.length;
  request.receivedAtMs = NowUtcMs();
  HeadVerdict verdict;
  try {
    verdict = judge_(request);
  } catch (...) {
    verdict = HeadVerdict{};  // the worker parses again and answers as it can
  }
  switch (verdict.next) {
    case HeadVerdict::Next::HandOff:
      // A sender that closed at once (as the agent does) needs no answer.
      return Finish(socket, halfClosed || reset);
    case HeadVerdict::Next::AnswerNow:
      return AnswerAndLinger(socket, verdict.answer);
    case HeadVerdict::Next::ReadBody:
      break;
  }
  if (verdict.sink) {
    // A streamed body holds a file rather than memory, and has its own bound.
    if (++budget_.streams > budget_.maxStreams) {
      --budget_.streams;
      return AnswerBusy(socket, "too many uploads at once; try again later");
    }
  } else {
    const size_t early = std::min(request.bytes.size() - request.headLength, verdict.bodyBytes);
    connection.bodyPlace = budget_.bodies.Take(bodyFront_, socket, verdict.bodyBytes, early, Clock::now());
    if (connection.bodyPlace == 0) return AnswerBusy(socket, "too many uploads at once; try again later");
    connection.bodyBytes = verdict.bodyBytes;
  }
  connection.stage = Stage::Body;
  connection.wanted = request.headLength + verdict.bodyBytes;
  connection.answerHalfClosed = verdict.answerHalfClosed;
  connection.bodyStart = Clock::now();
  connection.bodyDeadline = connection.bodyStart + verdict.deadline;
  connection.paceGrace = verdict.paceGrace;
  connection.leastBytesPerSecond = verdict.leastBytesPerSecond;
  connection.sink = std::move(verdict.sink);
  if (connection.sink) {
    // What came with the head is the body's start, up to its length; anything past it is dropped, as a
    // streamed request's connection ends with its answer.
    std::string& bytes = request.bytes;
    const std::string early = bytes.substr(request.headLength, verdict.bodyBytes);
    bytes.resize(request.headLength);
    if (!early.empty() && !Stream(socket, early)) return;
  }
  BodyProgress(socket, halfClosed, reset);
}

bool ConnectionFront::Stream(int socket, std::string_view piece) {
  Connection& connection = connections_.at(socket);
  std::optional<WebAnswer> refusal;
  try {
    refusal = connection.sink->Take(piece);
  } catch (...) {
    refusal = WebAnswer{};
    refusal->status = 500;
  }
  if (!refusal) {
    connection.streamed += piece.size();
    return true;
  }
  EndBody(connection);
  connection.sink.reset();
  AnswerAndLinger(socket, FormatAnswer(*refusal, true));
  return false;
}

void ConnectionFront::EndBody(Connection& connection) {
  if (connection.sink) {
    --budget_.streams;
  } else if (connection.bodyPlace != 0) {
    budget_.bodies.Ended(std::exchange(connection.bodyPlace, 0));
  }
}

void ConnectionFront::AnswerBusy(int socket, const char* why) {
  WebAnswer busy;
  busy.status = 503;
  busy.SetHeader("Retry-After", "60");
  busy.SetContent(std::string(why) + "\n", "text/plain");
  AnswerAndLinger(socket, FormatAnswer(busy, true));
}

// Bodies of this front that gave way to new ones elsewhere (or here): told so, and their memory goes.
void ConnectionFront::CutBodiesThatGaveWay() {
  for (const auto& [socket, place] : budget_.bodies.TakeGivenWay(bodyFront_)) {
    const auto found = connections_.find(socket);
    // It may have ended meanwhile, and its descriptor gone to another connection.
    if (found == connections_.end() || found->second.stage != Stage::Body || found->second.bodyPlace != place) continue;
    found->second.bodyPlace = 0;
    AnswerBusy(socket, "a faster upload took this one's place; try again later");
  }
}

void ConnectionFront::BodyProgress(int socket, bool halfClosed, bool reset) {
  Connection& connection = connections_.at(socket);
  const size_t have = connection.request.bytes.size() + connection.streamed;
  if (have >= connection.wanted) {
    if (connection.sink) {
      EndBody(connection);
    } else if (!budget_.bodies.Whole(std::exchange(connection.bodyPlace, 0))) {
      // It gave way just before its last bytes came.
      return AnswerBusy(socket, "a faster upload took this one's place; try again later");
    } else {
      connection.request.heldBodyBytes = connection.bodyBytes;
    }
    // The whole request is in: a sender that only shut its side down is waiting for the answer.
    return Finish(socket, reset || (halfClosed && !connection.answerHalfClosed));
  }
  if (halfClosed || reset) {
    EndBody(connection);
    return Drop(socket);  // gone before its whole body: nothing to store
  }
  if (connection.bodyPlace != 0) budget_.bodies.Progress(connection.bodyPlace, have - connection.request.headLength);
  // The body is cut once it falls behind the least pace (counted from the end of the grace), or at its
  // deadline, whichever comes first; each piece that comes moves the first.
  Clock::time_point cut = connection.bodyDeadline;
  if (connection.leastBytesPerSecond > 0) {
    const double bodyBytes = static_cast<double>(have - connection.request.headLength);
    const auto earned = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(bodyBytes / static_cast<double>(connection.leastBytesPerSecond)));
    cut = std::min(cut, connection.bodyStart + connection.paceGrace + earned);
  }
  Schedule(connection, socket, cut);
}

void ConnectionFront::AnswerAndLinger(int socket, const std::string& answer) {
  Connection& connection = connections_.at(socket);
  // A fresh connection's send buffer takes a short answer whole; one that does not gets what fits.
  [[maybe_unused]] const ssize_t sent = send(socket, answer.data(), answer.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  shutdown(socket, SHUT_WR);
  // Closing now, with the body still coming, would reset the connection and could take the answer
  // with it: the body is read and dropped until the sender closes, for a short while at most.
  connection.stage = Stage::Linger;
  connection.request.bytes.clear();
  connection.request.bytes.shrink_to_fit();
  Schedule(connection, socket, Clock::now() + kLingerTime);
  ReadFrom(socket);
}

void ConnectionFront::Finish(int socket, bool peerGone) {
  const auto found = connections_.find(socket);
  ReceivedRequest request = std::move(found->second.request);
  request.sink = std::move(found->second.sink);
  ++budget_.inFlight;
  if (request.receivedAtMs == 0) request.receivedAtMs = NowUtcMs();
  deadlines_.erase(found->second.deadline);
  connections_.erase(found);
  if (peerGone) {
    // A sender that closed at once (as the agent does) needs no answer, so its connection ends here
    // and frees its place; its request is still carried out.
    request.socket.Reset();
    --budget_.open;
    budget_.FreePeerPlace(request.peer);
  } else {
    epoll_ctl(epoll_.get(), EPOLL_CTL_DEL, socket, nullptr);
  }
  handOff_(std::move(request));
}

void ConnectionFront::Drop(int socket) {
  const auto found = connections_.find(socket);
  budget_.FreePeerPlace(found->second.request.peer);
  deadlines_.erase(found->second.deadline);
  connections_.erase(found);  // closes the socket, which also takes it out of the epoll set
  --budget_.open;
  if (budget_.freed) budget_.freed();
}

void ConnectionFront::ExpireSlow() {
  const auto now = Clock::now();
  while (!deadlines_.empty() && deadlines_.begin()->first <= now) {
    const int socket = deadlines_.begin()->second;
    Connection& connection = connections_.at(socket);
    const bool idle = connection.request.answeredBefore > 0 && connection.request.bytes.empty();
    if (connection.stage == Stage::Head && !idle) ++budget_.headTimeouts;
    if (connection.stage == Stage::Body) {
      ++budget_.bodyTimeouts;
      EndBody(connection);
    }
    Drop(socket);
  }
}

int ConnectionFront::NextTimeoutMillis() const {
  if (stopping_ && listener_.valid()) return 0;
  if (deadlines_.empty()) return -1;
  const auto left = deadlines_.begin()->first - Clock::now();
  const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(left).count();
  return millis <= 0 ? 0 : static_cast<int>(millis) + 1;
}

}  // namespace qora::collector
