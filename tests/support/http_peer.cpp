#include <winsock2.h>

#include "support/http_peer.h"

#include <utility>

namespace qora::test {
namespace {

constexpr long kTickMicros = 20000;
constexpr DWORD kReadGiveUpMillis = 10000;

// Waits up to one tick for `socket` to be readable.
bool Readable(SOCKET socket) {
  fd_set readable;
  FD_ZERO(&readable);
  FD_SET(socket, &readable);
  timeval tick = {0, kTickMicros};
  return select(0, &readable, NULL, NULL, &tick) == 1;
}

// Closes with a reset instead of the orderly end: linger on, with no time to linger.
void Reset(SOCKET socket) {
  linger abortive = {};
  abortive.l_onoff = 1;
  abortive.l_linger = 0;
  setsockopt(socket, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&abortive), sizeof abortive);
  closesocket(socket);
}

}  // namespace

HttpPeer::HttpPeer(Mode mode, std::vector<int> answers) : mode_(mode), answers_(std::move(answers)) {
  WSADATA sockets;
  WSAStartup(MAKEWORD(2, 2), &sockets);
  SOCKET listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  BOOL reuse = TRUE;
  setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&reuse), sizeof reuse);
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_port = htons(80);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(listener, 16) != 0) {
    closesocket(listener);
    return;
  }
  listener_ = listener;
  server_ = std::thread([this] { Serve(); });
}

HttpPeer::~HttpPeer() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  if (server_.joinable()) server_.join();
  for (uintptr_t connection : heldOpen_) closesocket(connection);
  if (listener_ != kNoSocket) closesocket(listener_);
  WSACleanup();
}

std::string HttpPeer::ReadUntilClosed(uintptr_t connection) const {
  std::string bytes;
  const ULONGLONG deadline = GetTickCount64() + kReadGiveUpMillis;
  while (GetTickCount64() < deadline) {
    if (!Readable(connection)) continue;
    char block[4096];
    const int got = recv(connection, block, sizeof block, 0);
    if (got <= 0) break;
    bytes.append(block, static_cast<size_t>(got));
  }
  return bytes;
}

std::string HttpPeer::ReadAndAnswer(uintptr_t connection) {
  std::string bytes;
  const ULONGLONG deadline = GetTickCount64() + kReadGiveUpMillis;
  size_t wanted = std::string::npos;  // the whole request's length, once its head is there
  while (GetTickCount64() < deadline && bytes.size() != wanted) {
    if (!Readable(connection)) continue;
    char block[4096];
    const int got = recv(connection, block, sizeof block, 0);
    if (got <= 0) return bytes;  // closed: a request without a body, recorded as it came
    bytes.append(block, static_cast<size_t>(got));
    const size_t headEnd = bytes.find("\r\n\r\n");
    if (wanted != std::string::npos || headEnd == std::string::npos) continue;
    const size_t length = bytes.find("\r\nContent-Length: ");
    if (bytes.compare(0, 5, "POST ") != 0 || length == std::string::npos || length > headEnd) continue;
    wanted = headEnd + 4 + std::stoul(bytes.substr(length + 18));
  }
  if (bytes.size() != wanted) return bytes;
  const int status = answered_ < answers_.size() ? answers_[answered_] : 200;
  ++answered_;
  const std::string answer = "HTTP/1.1 " + std::to_string(status) + " Answer\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
  send(connection, answer.data(), static_cast<int>(answer.size()), 0);
  return bytes;
}

void HttpPeer::Serve() {
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (stopping_) return;
    }
    if (!Readable(listener_)) continue;
    const SOCKET connection = accept(listener_, NULL, NULL);
    if (connection == INVALID_SOCKET) continue;
    const ULONGLONG acceptedAt = GetTickCount64();
    std::string request;
    switch (mode_) {
      case Mode::Record:
        request = ReadUntilClosed(connection);
        closesocket(connection);
        break;
      case Mode::Answer:
        request = ReadAndAnswer(connection);
        closesocket(connection);
        break;
      case Mode::CloseAtOnce:
        closesocket(connection);
        break;
      case Mode::NeverRead:
        heldOpen_.push_back(connection);
        break;
      case Mode::ResetAtOnce:
        Reset(connection);
        break;
      case Mode::ResetOnceSent: {
        const ULONGLONG deadline = GetTickCount64() + kReadGiveUpMillis;
        while (!Readable(connection) && GetTickCount64() < deadline) {
        }
        Reset(connection);
        break;
      }
    }
    std::lock_guard<std::mutex> lock(mutex_);
    requests_.push_back(request);
    acceptedAt_.push_back(acceptedAt);
  }
}

std::vector<std::string> HttpPeer::Requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

bool HttpPeer::WaitConnections(size_t count, DWORD timeoutMillis) const {
  // A plain look every few milliseconds against the tick count: it can neither miss a wake-up nor end
  // early, whatever the load on the machine.
  const ULONGLONG deadline = GetTickCount64() + timeoutMillis;
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (requests_.size() >= count) return true;
    }
    if (GetTickCount64() >= deadline) return false;
    Sleep(2);
  }
}

ULONGLONG HttpPeer::AcceptedAt(size_t index) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return index < acceptedAt_.size() ? acceptedAt_[index] : 0;
}

}  // namespace qora::test
