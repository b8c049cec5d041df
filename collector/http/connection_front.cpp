#include "http/connection_front.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "http/request_head.h"

namespace qora::collector {
namespace {

constexpr int kEventsPerWait = 256;

int64_t NowUtcMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

void PeerOf(const sockaddr_storage& address, std::string& ip, int& port) {
  char text[INET6_ADDRSTRLEN] = {};
  if (address.ss_family == AF_INET6) {
    const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&address);
    inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text);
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
                                 HandOff handOff)
    : listener_(std::move(listener)),
      budget_(budget),
      headTimeout_(headTimeout),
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
}

ConnectionFront::~ConnectionFront() {
  for (auto& [socket, reading] : reading_) close(socket);
}

void ConnectionFront::Stop() {
  stopping_ = true;
  const uint64_t one = 1;
  [[maybe_unused]] const ssize_t written = write(wake_.get(), &one, sizeof one);
}

bool ConnectionBudget::TakePeerPlace(const std::string& peer) {
  for (const std::string& unbounded : unboundedPeers) {
    if (unbounded == peer) return true;
  }
  std::lock_guard<std::mutex> lock(peersMutex_);
  size_t& held = perPeer_[peer];
  if (held >= maxPerPeer) {
    if (held == 0) perPeer_.erase(peer);
    return false;
  }
  ++held;
  return true;
}

void ConnectionBudget::FreePeerPlace(const std::string& peer) {
  std::lock_guard<std::mutex> lock(peersMutex_);
  const auto found = perPeer_.find(peer);
  if (found == perPeer_.end()) return;  // an unbounded peer
  if (--found->second == 0) perPeer_.erase(found);
}

void ConnectionFront::Released(ConnectionBudget& budget, bool closedSocket, const std::string& peer) {
  if (closedSocket) {
    --budget.open;
    budget.FreePeerPlace(peer);
  }
  --budget.inFlight;
  if (budget.freed) budget.freed();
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
        AcceptWaiting();
      } else {
        ReadFrom(socket);
      }
    }
    if (acceptPaused_ && budget_.HasRoom() && listener_.valid()) {
      PauseAccepting(false);
      AcceptWaiting();
    }
    ExpireSlow();
    if (stopping_ && listener_.valid()) {
      // Whoever already connected gets served; only then does the port close.
      AcceptWaiting();
      epoll_ctl(epoll_.get(), EPOLL_CTL_DEL, listener_.get(), nullptr);
      listener_.Reset();
    }
    if (stopping_ && reading_.empty()) return;
  }
}

void ConnectionFront::PauseAccepting(bool pause) {
  epoll_event listen{};
  listen.events = pause ? 0u : static_cast<uint32_t>(EPOLLIN);
  listen.data.fd = listener_.get();
  epoll_ctl(epoll_.get(), EPOLL_CTL_MOD, listener_.get(), &listen);
  acceptPaused_ = pause;
}

void ConnectionFront::AcceptWaiting() {
  while (listener_.valid()) {
    if (!budget_.HasRoom()) {
      // The kernel's queue holds the rest until a connection closes.
      if (!acceptPaused_) PauseAccepting(true);
      return;
    }
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    const int socket =
        accept4(listener_.get(), reinterpret_cast<sockaddr*>(&address), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (socket < 0) {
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
      close(socket);
      ++budget_.refusedForPeer;
      continue;
    }
    ++budget_.open;
    Reading& reading = reading_[socket];
    reading.peer = std::move(peer);
    reading.peerPort = peerPort;
    reading.deadline = std::chrono::steady_clock::now() + headTimeout_;
    reading.inOrder = byDeadline_.insert(byDeadline_.end(), socket);
    epoll_event readable{};
    readable.events = EPOLLIN | EPOLLRDHUP;
    readable.data.fd = socket;
    epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, socket, &readable);
    // A fire-and-forget sender's request is usually in already: read it now, not one wait later.
    ReadFrom(socket);
  }
}

void ConnectionFront::ReadFrom(int socket) {
  const auto found = reading_.find(socket);
  if (found == reading_.end()) return;
  Reading& reading = found->second;
  bool ended = false;  // closed or reset by the peer: what came before still counts
  char block[4096];
  while (reading.bytes.size() < kHeadBufferLimit) {
    const size_t room = std::min(sizeof block, kHeadBufferLimit - reading.bytes.size());
    const ssize_t got = recv(socket, block, room, 0);
    if (got > 0) {
      reading.bytes.append(block, static_cast<size_t>(got));
      continue;
    }
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && (errno == EAGAIN)) break;
    ended = true;
    break;
  }
  const HeadScan scan = ScanRequestHead(reading.bytes);
  switch (scan.state) {
    case HeadState::Complete:
      reading.headLength = scan.length;
      Finish(socket, 0, ended);
      return;
    case HeadState::RequestLineTooLong:
      Finish(socket, 414, ended);
      return;
    case HeadState::HeaderBlockTooLong:
      Finish(socket, 431, ended);
      return;
    case HeadState::Incomplete:
      if (ended) Drop(socket);  // gone before a whole request came: nothing to answer or store
      return;
  }
}

void ConnectionFront::Finish(int socket, int refuseWith, bool peerGone) {
  const auto found = reading_.find(socket);
  ReceivedRequest request;
  ++budget_.inFlight;
  request.socket = peerGone ? -1 : socket;
  request.bytes = std::move(found->second.bytes);
  request.peer = std::move(found->second.peer);
  request.peerPort = found->second.peerPort;
  request.headLength = found->second.headLength;
  request.receivedAtMs = NowUtcMs();
  request.refuseWith = refuseWith;
  byDeadline_.erase(found->second.inOrder);
  reading_.erase(found);
  if (peerGone) {
    // A sender that closed at once (as the agent does) needs no answer, so its connection ends here
    // and frees its place; its request is still carried out.
    close(socket);
    --budget_.open;
    budget_.FreePeerPlace(request.peer);
  } else {
    epoll_ctl(epoll_.get(), EPOLL_CTL_DEL, socket, nullptr);
  }
  handOff_(std::move(request));
}

void ConnectionFront::Drop(int socket) {
  const auto found = reading_.find(socket);
  budget_.FreePeerPlace(found->second.peer);
  byDeadline_.erase(found->second.inOrder);
  reading_.erase(found);
  close(socket);  // also takes it out of the epoll set
  --budget_.open;
  if (budget_.freed) budget_.freed();
}

void ConnectionFront::ExpireSlow() {
  const auto now = std::chrono::steady_clock::now();
  while (!byDeadline_.empty() && reading_.at(byDeadline_.front()).deadline <= now) {
    ++budget_.headTimeouts;
    Drop(byDeadline_.front());
  }
}

int ConnectionFront::NextTimeoutMillis() const {
  if (stopping_ && listener_.valid()) return 0;
  if (byDeadline_.empty()) return -1;
  const auto left = reading_.at(byDeadline_.front()).deadline - std::chrono::steady_clock::now();
  const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(left).count();
  return millis <= 0 ? 0 : static_cast<int>(millis) + 1;
}

}  // namespace qora::collector
