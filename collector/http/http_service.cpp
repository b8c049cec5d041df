#include "http/http_service.h"

#include <arpa/inet.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "http/answer_writer.h"
#include "http/basic_auth.h"
#include "http/request_head.h"
#include "http/request_parse.h"

namespace qora::collector {
namespace {

int64_t NowUtcMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// A sender that closed or reset its connection after its head came in: nobody will read an answer.
bool SenderGone(int socket) {
  if (socket < 0) return true;
  pollfd check{socket, POLLRDHUP, 0};
  return poll(&check, 1, 0) > 0 && (check.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

bool IsAddress(const std::string& text) {
  unsigned char buffer[sizeof(in6_addr)];
  return inet_pton(AF_INET, text.c_str(), buffer) == 1 || inet_pton(AF_INET6, text.c_str(), buffer) == 1;
}

// Reads exactly `length` bytes of body: first what came with the head, then the socket, all before
// one deadline.
bool ReadBody(const ReceivedRequest& request, size_t headLength, size_t length,
              std::chrono::steady_clock::time_point deadline, std::string& body) {
  body = request.bytes.substr(headLength, length);
  while (body.size() < length) {
    char block[16384];
    const ssize_t got =
        recv(request.socket, block, std::min(sizeof block, length - body.size()), MSG_DONTWAIT);
    if (got > 0) {
      body.append(block, static_cast<size_t>(got));
      continue;
    }
    if (got == 0) return false;
    if (errno == EINTR) continue;
    if (errno != EAGAIN) return false;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) return false;
    pollfd wait{request.socket, POLLIN, 0};
    if (poll(&wait, 1, static_cast<int>(left)) < 0 && errno != EINTR) return false;
  }
  return true;
}

}  // namespace

struct HttpService::Exchange {
  ReceivedRequest received;
  const Route* route = nullptr;
  WebRequest request;
  size_t headLength = 0;
  size_t bodyLength = 0;
  std::chrono::steady_clock::time_point started;
};

HttpService::HttpService(const RouteTable& routes, SurfaceSettings settings, ServiceMetrics& metrics,
                         RejectionSink rejected, Finished finished)
    : routes_(routes),
      settings_(std::move(settings)),
      metrics_(metrics),
      rejected_(std::move(rejected)),
      finished_(std::move(finished)) {
  bool anyHeavy = false;
  for (const auto& [path, route] : routes_.routes()) anyHeavy = anyHeavy || route.options.heavy;
  if (anyHeavy) heavy_ = std::make_unique<JobPool>(settings_.heavyThreads, settings_.heavyQueueBound);
}

HttpService::~HttpService() { heavy_.reset(); }

std::string HttpService::EffectivePeer(const ReceivedRequest& request,
                                       const std::vector<std::pair<std::string, std::string>>& headers) const {
  bool trusted = false;
  for (const std::string& proxy : settings_.trustedProxies) trusted = trusted || proxy == request.peer;
  if (!trusted) return request.peer;
  // The proxy appends the address it saw to whatever the sender claimed: only the last entry of the
  // last field is the proxy's own word.
  std::string forwarded;
  for (const auto& [name, value] : headers) {
    if (name.size() == 15 && strncasecmp(name.c_str(), "X-Forwarded-For", 15) == 0) forwarded = value;
  }
  const size_t comma = forwarded.rfind(',');
  std::string last = comma == std::string::npos ? forwarded : forwarded.substr(comma + 1);
  while (!last.empty() && last.front() == ' ') last.erase(0, 1);
  while (!last.empty() && last.back() == ' ') last.pop_back();
  return IsAddress(last) ? last : request.peer;
}

void HttpService::Refuse(ReceivedRequest& request, int status) {
  WebAnswer answer;
  answer.status = status;
  if (status == 401) answer.SetHeader("WWW-Authenticate", "Basic realm=\"qora-collector\", charset=\"UTF-8\"");
  if (request.socket >= 0) {
    const std::string bytes = FormatAnswer(answer, true);
    SendBefore(request.socket, bytes, std::chrono::steady_clock::now() + settings_.answerDeadline);
  }
  metrics_.Answered(settings_.name, "other", status, 0);
  finished_(request);
}

void HttpService::Answer(ReceivedRequest received) {
  if (received.refuseWith != 0) {
    // The head broke a limit before it was whole, so there is nothing to parse.
    rejected_(received.refuseWith, received.receivedAtMs);
    metrics_.Rejected(received.refuseWith);
    return Refuse(received, received.refuseWith);
  }
  const HeadScan scan = ScanRequestHead(received.bytes);
  std::optional<ParsedHead> head;
  if (scan.state == HeadState::Complete) head = ParseRequestHead(std::string_view(received.bytes).substr(0, scan.length));
  if (!head) {
    rejected_(400, received.receivedAtMs);
    metrics_.Rejected(400);
    return Refuse(received, 400);
  }
  if (settings_.password) {
    std::string authorization;
    for (const auto& [name, value] : head->headers) {
      if (name.size() == 13 && strncasecmp(name.c_str(), "Authorization", 13) == 0) authorization = value;
    }
    if (!BasicAuthorizationMatches(authorization, "admin", *settings_.password)) return Refuse(received, 401);
  }
  const Route* route = routes_.Find(head->path);
  if (route == nullptr) return Refuse(received, 404);
  const bool isGet = head->method == "GET" || head->method == "HEAD";
  if ((route->method == "GET" && !isGet) || (route->method == "POST" && head->method != "POST")) {
    metrics_.CutShort(Cut::MethodOrBody);
    return Refuse(received, 405);
  }
  if (route->method == "GET" && head->hasBody) {
    metrics_.CutShort(Cut::MethodOrBody);
    return Refuse(received, 413);
  }
  if (route->method == "POST") {
    if (head->chunked || !head->contentLength) return Refuse(received, 411);
    if (*head->contentLength > route->body.maxBytes) return Refuse(received, 413);
    if (route->body.admits && !route->body.admits(*head->contentLength)) return Refuse(received, 503);
  }
  if (!route->options.evenWhenSenderGone && SenderGone(received.socket)) {
    metrics_.CutShort(Cut::SenderGone);
    return finished_(received);
  }

  auto exchange = std::make_shared<Exchange>();
  exchange->route = route;
  exchange->headLength = scan.length;
  exchange->bodyLength = head->contentLength ? static_cast<size_t>(*head->contentLength) : 0;
  exchange->started = std::chrono::steady_clock::now();
  WebRequest& request = exchange->request;
  request.method = std::move(head->method);
  request.path = std::move(head->path);
  request.target = std::move(head->target);
  request.params = std::move(head->params);
  request.peer = EffectivePeer(received, head->headers);
  request.headers = std::move(head->headers);
  request.receivedAtMs = received.receivedAtMs;
  exchange->received = std::move(received);
  if (!route->options.heavy) return Run(*exchange);
  if (!heavy_->TrySubmit([this, exchange] {
        // Waiting in the queue may have outlasted the sender.
        if (SenderGone(exchange->received.socket)) {
          metrics_.CutShort(Cut::SenderGone);
          return finished_(exchange->received);
        }
        Run(*exchange);
      })) {
    metrics_.CutShort(Cut::HeavyQueueFull);
    Refuse(exchange->received, 503);
  }
}

void HttpService::Run(Exchange& exchange) {
  WebAnswer answer;
  if (exchange.route->method == "POST") {
    if (!ReadBody(exchange.received, exchange.headLength, exchange.bodyLength,
                  exchange.started + exchange.route->body.deadline, exchange.request.body)) {
      metrics_.CutShort(Cut::AnswerDeadline);
      return finished_(exchange.received);
    }
  }
  try {
    exchange.route->handler(exchange.request, answer);
  } catch (...) {
    // Whatever went wrong (a database host, a statement) is nobody's business outside.
    answer = WebAnswer{};
    answer.status = 500;
  }
  Send(exchange, answer);
}

bool HttpService::SendStream(int socket, const BodyStream& stream, std::chrono::steady_clock::time_point start) {
  // However long the body, the peer gets the answer deadline and then must keep taking at least this
  // much a second on average: a reader that stalls cannot hold the heavy thread, one that reads keeps
  // going.
  constexpr double kLeastBytesPerSecond = 256 * 1024;
  uint64_t sent = 0;
  bool delivered = true;
  try {
    stream([&](std::string_view piece) {
      const auto allowance = std::chrono::milliseconds(static_cast<int64_t>(static_cast<double>(sent + piece.size()) /
                                                                            kLeastBytesPerSecond * 1000));
      delivered = delivered && SendBefore(socket, piece, start + settings_.answerDeadline + allowance);
      sent += piece.size();
      return delivered;
    });
  } catch (...) {
    // The head is out already: the peer sees the body end early, which is all that can be said now.
    delivered = false;
  }
  return delivered;
}

void HttpService::Send(Exchange& exchange, const WebAnswer& answer) {
  if (answer.status == 400) {
    // A handler found the request invalid: counted as a rejection like a malformed head.
    rejected_(400, exchange.request.receivedAtMs);
    metrics_.Rejected(400);
  }
  const double seconds = static_cast<double>(NowUtcMs() - exchange.request.receivedAtMs) / 1000.0;
  metrics_.Answered(settings_.name, exchange.request.path, answer.status, seconds < 0 ? 0 : seconds);
  if (exchange.received.socket >= 0) {
    const auto start = std::chrono::steady_clock::now();
    const std::string bytes = FormatAnswer(answer, exchange.request.method != "HEAD");
    bool delivered = SendBefore(exchange.received.socket, bytes, start + settings_.answerDeadline);
    if (delivered && answer.stream && exchange.request.method != "HEAD") {
      delivered = SendStream(exchange.received.socket, answer.stream, start);
    }
    if (!delivered) metrics_.CutShort(Cut::AnswerDeadline);
  }
  finished_(exchange.received);
}

}  // namespace qora::collector
