#include "http/request_stream.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

namespace qora::collector {
namespace {

// Reading a body or writing an answer: the same few seconds a head gets.
constexpr std::chrono::seconds kTransferTimeout{5};

// Waits until the socket is ready for `events` or the deadline passes.
bool WaitReady(int socket, short events, std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd wait{socket, events, 0};
    const int ready = poll(&wait, 1, static_cast<int>(left.count()));
    if (ready > 0) return true;
    if (ready < 0 && errno != EINTR) return false;
  }
}

}  // namespace

RequestStream::RequestStream(const ReceivedRequest& request) : request_(request) {}

bool RequestStream::is_readable() const { return readOffset_ < request_.bytes.size(); }

bool RequestStream::is_writable() const { return true; }

ssize_t RequestStream::read(char* ptr, size_t size) {
  if (readOffset_ < request_.bytes.size()) {
    const size_t count = std::min(size, request_.bytes.size() - readOffset_);
    std::memcpy(ptr, request_.bytes.data() + readOffset_, count);
    readOffset_ += count;
    return static_cast<ssize_t>(count);
  }
  if (request_.socket < 0) return 0;
  // A body longer than what came with the head.
  const auto deadline = std::chrono::steady_clock::now() + kTransferTimeout;
  for (;;) {
    const ssize_t got = recv(request_.socket, ptr, size, 0);
    if (got >= 0) return got;
    if (errno == EINTR) continue;
    if ((errno != EAGAIN) || !WaitReady(request_.socket, POLLIN, deadline)) return -1;
  }
}

ssize_t RequestStream::write(const char* ptr, size_t size) {
  if (request_.socket < 0) return -1;
  // A peer that takes nothing for a few seconds is given up; one that keeps reading is served.
  auto deadline = std::chrono::steady_clock::now() + kTransferTimeout;
  size_t sent = 0;
  while (sent < size) {
    const ssize_t put = send(request_.socket, ptr + sent, size - sent, MSG_NOSIGNAL);
    if (put > 0) {
      sent += static_cast<size_t>(put);
      deadline = std::chrono::steady_clock::now() + kTransferTimeout;
      continue;
    }
    if (put < 0 && errno == EINTR) continue;
    if (put < 0 && (errno == EAGAIN) && WaitReady(request_.socket, POLLOUT, deadline)) continue;
    return -1;
  }
  return static_cast<ssize_t>(sent);
}

void RequestStream::get_remote_ip_and_port(std::string& ip, int& port) const {
  ip = request_.peer;
  port = request_.peerPort;
}

void RequestStream::get_local_ip_and_port(std::string& ip, int& port) const {
  sockaddr_storage local{};
  socklen_t length = sizeof local;
  ip.clear();
  port = 0;
  if (request_.socket < 0 || getsockname(request_.socket, reinterpret_cast<sockaddr*>(&local), &length) != 0) return;
  char text[INET6_ADDRSTRLEN] = {};
  if (local.ss_family == AF_INET6) {
    const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&local);
    inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text);
    port = ntohs(v6->sin6_port);
  } else {
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(&local);
    inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text);
    port = ntohs(v4->sin_port);
  }
  ip = text;
}

socket_t RequestStream::socket() const { return request_.socket; }

}  // namespace qora::collector
