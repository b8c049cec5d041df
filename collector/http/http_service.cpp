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

int64_t SteadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

int64_t NowUtcMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// A sender that closed or reset its connection after its head came in: nobody will read an answer.
// One that only shut its own side down after a whole body still reads one, so for a route with a body
// only a connection broken both ways counts as gone.
bool SenderGone(int socket, bool halfClosedReads) {
  if (socket < 0) return true;
  pollfd check{socket, POLLRDHUP, 0};
  const short gone = halfClosedReads ? (POLLHUP | POLLERR) : (POLLRDHUP | POLLHUP | POLLERR);
  return poll(&check, 1, 0) > 0 && (check.revents & gone) != 0;
}

bool SenderGone(int socket, const Route& route) { return SenderGone(socket, route.TakesBody()); }

bool IsAddress(const std::string& text) {
  unsigned char buffer[sizeof(in6_addr)];
  return inet_pton(AF_INET, text.c_str(), buffer) == 1 || inet_pton(AF_INET6, text.c_str(), buffer) == 1;
}

}  // namespace

struct HttpService::Exchange {
  ReceivedRequest received;
  const Route* route = nullptr;
  WebRequest request;
  size_t headLength = 0;
  size_t bodyLength = 0;
  bool persistent = false;  // the sender may send another request on the connection
};

HttpService::HttpService(const RouteTable& routes, SurfaceSettings settings, ServiceMetrics& metrics,
                         RejectionSink rejected, Finished finished, KeptOpen keptOpen)
    : routes_(routes),
      settings_(std::move(settings)),
      metrics_(metrics),
      rejected_(std::move(rejected)),
      finished_(std::move(finished)),
      keptOpen_(std::move(keptOpen)) {
  bool anyHeavy = false;
  for (const auto& [path, route] : routes_.routes()) anyHeavy = anyHeavy || route.options.heavy;
  if (anyHeavy) heavy_ = std::make_unique<JobPool>(settings_.heavyThreads, settings_.heavyQueueBound);
}

HttpService::~HttpService() { Finish(); }

void HttpService::Finish() {
  if (heavy_) heavy_->Stop();
}

bool HttpService::FromTrustedProxy(const ReceivedRequest& request) const {
  for (const std::string& proxy : settings_.trustedProxies) {
    if (proxy == request.peer) return true;
  }
  return false;
}

std::string HttpService::EffectivePeer(const ReceivedRequest& request,
                                       const std::vector<std::pair<std::string, std::string>>& headers) const {
  if (!FromTrustedProxy(request)) return request.peer;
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

void HttpService::Refuse(ReceivedRequest& request, int status, std::chrono::milliseconds retryAfter) {
  WebAnswer answer;
  answer.status = status;
  if (status == 401) answer.SetHeader("WWW-Authenticate", "Basic realm=\"qora-collector\", charset=\"UTF-8\"");
  if (retryAfter.count() > 0) answer.SetHeader("Retry-After", std::to_string((retryAfter.count() + 999) / 1000));
  if (request.socket.valid()) {
    const std::string bytes = FormatAnswer(answer, true);
    SendBefore(request.socket.get(), bytes, std::chrono::steady_clock::now() + settings_.answerDeadline);
  }
  metrics_.Answered(settings_.name, ServiceMetrics::kUnrouted, status, 0);
  finished_(request);
}

bool HttpService::Authorized(const ParsedHead& head) const {
  if (!settings_.password) return true;
  std::string authorization;
  for (const auto& [name, value] : head.headers) {
    if (name.size() == 13 && strncasecmp(name.c_str(), "Authorization", 13) == 0) authorization = value;
  }
  return BasicAuthorizationMatches(authorization, "admin", *settings_.password);
}

HeadVerdict HttpService::Admit(ReceivedRequest& received) {
  HeadVerdict verdict;
  if (received.refuseWith != 0) return verdict;
  received.head = ParseRequestHead(std::string_view(received.bytes).substr(0, received.headLength));
  if (!received.head || (received.head->method != "POST" && received.head->method != "PUT")) return verdict;
  const ParsedHead& head = *received.head;
  const Route* route = routes_.Find(head.path, head.method);
  // Whatever is refused from the head alone is refused by a worker, as for any other request.
  if (route == nullptr || route->method != head.method || head.chunked || !head.contentLength ||
      *head.contentLength > route->body.maxBytes || !Authorized(head)) {
    return verdict;
  }
  WebRequest request;
  if (!route->admission.empty() || route->sink) {
    request.method = head.method;
    request.path = head.path;
    request.target = head.target;
    request.params = head.params;
    request.headers = head.headers;
    request.peer = EffectivePeer(received, head.headers);
    request.receivedAtMs = received.receivedAtMs;
    for (const AdmissionCheck& check : route->admission) {
      std::optional<WebAnswer> answer;
      try {
        answer = check(request);
      } catch (...) {
        answer = WebAnswer{};
        answer->status = 500;
      }
      if (!answer) continue;
      metrics_.Answered(settings_.name, route->name, answer->status, 0);
      verdict.next = HeadVerdict::Next::AnswerNow;
      verdict.answer = FormatAnswer(*answer, true);
      return verdict;
    }
  }
  if (route->sink) {
    WebAnswer refusal;
    std::unique_ptr<BodySink> sink;
    try {
      sink = route->sink(request, refusal);
    } catch (...) {
      refusal = WebAnswer{};
      refusal.status = 500;
    }
    if (!sink) {
      metrics_.Answered(settings_.name, route->name, refusal.status, 0);
      verdict.next = HeadVerdict::Next::AnswerNow;
      verdict.answer = FormatAnswer(refusal, true);
      return verdict;
    }
    verdict.sink = std::move(sink);
  }
  verdict.next = HeadVerdict::Next::ReadBody;
  verdict.bodyBytes = static_cast<size_t>(*head.contentLength);
  verdict.deadline = route->body.deadline;
  if (route->body.deadlineBytesPerSecond > 0) {
    verdict.deadline += std::chrono::seconds(verdict.bodyBytes / route->body.deadlineBytesPerSecond);
  }
  verdict.paceGrace = route->body.paceGrace;
  verdict.leastBytesPerSecond = route->body.leastBytesPerSecond;
  verdict.answerHalfClosed = true;
  return verdict;
}

void HttpService::Answer(ReceivedRequest received) {
  if (received.refuseWith != 0) {
    // The head broke a limit before it was whole, so there is nothing to parse.
    rejected_(received.refuseWith, received.receivedAtMs);
    metrics_.Rejected(received.refuseWith);
    return Refuse(received, received.refuseWith);
  }
  // The front found where the head ends, and has usually parsed it already.
  if (!received.head) received.head = ParseRequestHead(std::string_view(received.bytes).substr(0, received.headLength));
  std::optional<ParsedHead>& head = received.head;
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
    // A request without a password only asks for the prompt: no guess, so nothing to count or slow.
    if (authorization.empty()) return Refuse(received, 401);
    const std::string guesser = EffectivePeer(received, head->headers);
    const std::chrono::milliseconds wait = signIn_.WaitLeft(guesser, SteadyMs());
    if (wait.count() > 0) {
      metrics_.CutShort(Cut::SignInWait);
      return Refuse(received, 429, wait);
    }
    if (!BasicAuthorizationMatches(authorization, "admin", *settings_.password)) {
      signIn_.Failed(guesser, SteadyMs());
      metrics_.SignInFailed();
      return Refuse(received, 401);
    }
    signIn_.Succeeded(guesser);
  }
  const Route* route = routes_.Find(head->path, head->method);
  if (route == nullptr) return Refuse(received, 404);
  const bool isGet = head->method == "GET" || head->method == "HEAD";
  if ((route->method == "GET" && !isGet) || (route->TakesBody() && head->method != route->method)) {
    metrics_.CutShort(Cut::MethodOrBody);
    return Refuse(received, 405);
  }
  if (route->method == "GET" && head->hasBody) {
    metrics_.CutShort(Cut::MethodOrBody);
    return Refuse(received, 413);
  }
  if (route->TakesBody()) {
    if (head->chunked || !head->contentLength) return Refuse(received, 411);
    if (*head->contentLength > route->body.maxBytes) return Refuse(received, 413);
  }
  if (!route->options.evenWhenSenderGone && SenderGone(received.socket.get(), *route)) {
    metrics_.CutShort(Cut::SenderGone);
    return finished_(received);
  }

  auto exchange = std::make_shared<Exchange>();
  exchange->route = route;
  exchange->headLength = received.headLength;
  exchange->bodyLength = head->contentLength ? static_cast<size_t>(*head->contentLength) : 0;
  // A streamed body's connection ends with its answer: what came past the body was not kept.
  exchange->persistent = head->persistent && !route->sink;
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
        if (!exchange->route->options.evenWhenSenderGone && SenderGone(exchange->received.socket.get(), *exchange->route)) {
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
  if (exchange.route->sink) {
    // The front gave the whole body to the sink; without one (the sender went, the head's judge
    // failed) there is nothing to finish.
    if (!exchange.received.sink) {
      answer.status = 500;
      return Send(exchange, answer);
    }
    exchange.bodyLength = 0;
    try {
      exchange.received.sink->Finish(exchange.request, answer);
    } catch (...) {
      answer = WebAnswer{};
      answer.status = 500;
    }
    exchange.received.sink.reset();
    return Send(exchange, answer);
  }
  if (exchange.route->method == "POST") {
    // The front has read the whole body already, and nothing past it.
    std::string& bytes = exchange.received.bytes;
    if (bytes.size() < exchange.headLength + exchange.bodyLength) return finished_(exchange.received);
    exchange.request.body = bytes.substr(exchange.headLength, exchange.bodyLength);
    // The body is held once, in the request; what followed it stays for the connection's next request.
    bytes.erase(exchange.headLength, exchange.bodyLength);
    bytes.shrink_to_fit();
    exchange.bodyLength = 0;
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
  metrics_.Answered(settings_.name, exchange.route->name, answer.status, seconds < 0 ? 0 : seconds);
  const bool keepOpen = KeepsOpen(exchange, answer);
  bool delivered = false;
  if (exchange.received.socket.valid()) {
    const auto start = std::chrono::steady_clock::now();
    const std::string bytes = FormatAnswer(answer, exchange.request.method != "HEAD", keepOpen);
    delivered = SendBefore(exchange.received.socket.get(), bytes, start + settings_.answerDeadline);
    if (delivered && answer.stream && exchange.request.method != "HEAD") {
      delivered = SendStream(exchange.received.socket.get(), answer.stream, start);
    }
    if (!delivered) metrics_.CutShort(Cut::AnswerDeadline);
  }
  if (!keepOpen || !delivered) return finished_(exchange.received);
  ReceivedRequest& next = exchange.received;
  next.bytes.erase(0, exchange.headLength + exchange.bodyLength);
  next.headLength = 0;
  next.head.reset();
  next.receivedAtMs = 0;
  ++next.answeredBefore;
  keptOpen_(next);
}

bool HttpService::KeepsOpen(const Exchange& exchange, const WebAnswer& answer) const {
  // A streamed body has no length: only the end of the connection ends it.
  return exchange.persistent && !answer.stream && exchange.received.socket.valid() &&
         exchange.received.answeredBefore + 1 < settings_.proxyRequestsPerConnection &&
         exchange.received.bytes.size() >= exchange.headLength + exchange.bodyLength &&
         FromTrustedProxy(exchange.received);
}

}  // namespace qora::collector
