#include "support/raw_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <httplib.h>

#include <sstream>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "reporting/monitor_request.h"

namespace qora::collector::test {
namespace {

// Every wait for the collector is bounded: a read that gets nothing for this long gives up.
constexpr int kReadTimeoutSeconds = 10;

int Connect(int port, const std::string& source = "", int receiveBuffer = 0) {
  const int connection = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const timeval timeout{kReadTimeoutSeconds, 0};
  setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  if (receiveBuffer > 0) setsockopt(connection, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
  if (!source.empty()) {
    sockaddr_in local{};
    local.sin_family = AF_INET;
    inet_pton(AF_INET, source.c_str(), &local.sin_addr);
    if (bind(connection, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
      close(connection);
      throw std::runtime_error("bind to " + source + ": " + std::strerror(errno));
    }
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(connection, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    const int error = errno;
    close(connection);
    throw std::runtime_error(std::string("connect: ") + std::strerror(error));
  }
  return connection;
}

}  // namespace

std::string SendRaw(int port, const std::string& bytes, Ending ending, const std::string& source) {
  const int connection = Connect(port, source);
  size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t put = send(connection, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (put <= 0) {
      close(connection);
      throw std::runtime_error("send failed");
    }
    sent += static_cast<size_t>(put);
  }
  std::string answer;
  if (ending == Ending::Reset) {
    const linger abort = {1, 0};
    setsockopt(connection, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
  } else if (ending == Ending::ReadAnswer || ending == Ending::HalfClose) {
    if (ending == Ending::HalfClose) shutdown(connection, SHUT_WR);
    char block[4096];
    for (;;) {
      const ssize_t got = recv(connection, block, sizeof block, 0);
      if (got <= 0) break;
      answer.append(block, static_cast<size_t>(got));
    }
  }
  close(connection);
  return answer;
}

std::string AgentRequest(const std::string& cid, const std::string& csid, const std::string& event) {
  qora::RequestText request;
  return qora::BuildMonitorRequest(csid.c_str(), cid.c_str(), event.c_str(), request);
}

int StatusOf(const std::string& answer) {
  if (answer.compare(0, 9, "HTTP/1.1 ") != 0 && answer.compare(0, 9, "HTTP/1.0 ") != 0) return 0;
  return std::atoi(answer.c_str() + 9);
}

std::string GetText(int port, const std::string& target, int* status) {
  httplib::Client client("127.0.0.1", port);
  const httplib::Result result = client.Get(target.c_str());
  if (!result) throw std::runtime_error("GET " + target + " failed");
  if (status) *status = result->status;
  return result->body;
}

nlohmann::json GetJson(int port, const std::string& target) {
  int status = 0;
  const std::string body = GetText(port, target, &status);
  if (status != 200) throw std::runtime_error("GET " + target + " answered " + std::to_string(status));
  return nlohmann::json::parse(body);
}

HeldConnection::HeldConnection(int port, const std::string& source, int receiveBuffer)
    : socket_(Connect(port, source, receiveBuffer)) {}

HeldConnection::~HeldConnection() {
  if (socket_ >= 0) close(socket_);
}

HeldConnection::HeldConnection(HeldConnection&& other) noexcept : socket_(other.socket_) { other.socket_ = -1; }

bool HeldConnection::WaitClosedByServer(int timeoutMs) const {
  pollfd wait{socket_, POLLIN, 0};
  if (poll(&wait, 1, timeoutMs) != 1) return false;
  char byte;
  return recv(socket_, &byte, 1, MSG_DONTWAIT) <= 0;
}

std::optional<std::vector<nlohmann::json>> AllStoredEvents(int adminPort, const std::string& cid) {
  httplib::Client client("127.0.0.1", adminPort);
  std::string target = "/api/events?limit=10000" + (cid.empty() ? std::string() : "&cid=" + cid);
  std::vector<nlohmann::json> events;
  // The pages end; a bound all the same, so that no answer can keep the test here.
  for (int page = 0; page < 10000; ++page) {
    const httplib::Result result = client.Get(target.c_str());
    if (!result || result->status != 200) return std::nullopt;
    for (nlohmann::json& event : nlohmann::json::parse(result->body)) events.push_back(std::move(event));
    target = result->get_header_value("Next-Page");
    if (target.empty()) return events;
  }
  return std::nullopt;
}

int64_t StoredEventCount(int adminPort, const std::string& cid) {
  const std::optional<std::vector<nlohmann::json>> events = AllStoredEvents(adminPort, cid);
  return events ? static_cast<int64_t>(events->size()) : -1;
}

double Metric(int adminPort, const std::string& name) {
  std::istringstream text(GetText(adminPort, "/metrics"));
  double sum = 0;
  for (std::string line; std::getline(text, line);) {
    if (line.compare(0, name.size(), name) != 0 || line.size() <= name.size()) continue;
    if (line[name.size()] != ' ' && line[name.size()] != '{') continue;
    sum += std::stod(line.substr(line.rfind(' ') + 1));
  }
  return sum;
}

}  // namespace qora::collector::test
