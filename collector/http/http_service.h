#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "http/head_verdict.h"
#include "http/job_pool.h"
#include "http/received_request.h"
#include "http/route_table.h"
#include "http/service_metrics.h"
#include "http/sign_in_throttle.h"

namespace qora::collector {

// How one listener serves its routes.
struct SurfaceSettings {
  std::string name;  // "public" or "admin", in the metrics
  // When set, every request needs HTTP Basic authentication as user "admin" with this password.
  std::optional<std::string> password;
  // Peers whose X-Forwarded-For names the sender (a reverse proxy in front).
  std::vector<std::string> trustedProxies;
  // One deadline for writing a whole answer, however steadily the peer reads.
  std::chrono::milliseconds answerDeadline{30000};
  size_t heavyThreads = 2;       // heavy reads (and POST handlers, once their bodies are in) at once
  size_t heavyQueueBound = 64;   // waiting for them; beyond that, 503 at once
  // How many requests a trusted proxy's HTTP/1.1 connection may carry, one after another, before it
  // is closed; 1 closes it after every answer. Everyone else's connection carries one request: the
  // agent's own are closed after each answer, as it expects.
  size_t proxyRequestsPerConnection = 100;
};

// Parses requests whose heads the connection front has already read, runs the matching route, and
// writes its answer. Every answer closes its connection, but for a trusted proxy's (see
// proxyRequestsPerConnection), which goes back to the front for its next request.
//
// What it refuses before any handler runs, and without reading a body: a malformed head (400), a
// missing or wrong password (401), a password sent while its address waits after failed ones (429,
// see SignInThrottle), a path not served (404, empty), a method the path does not take (405), a body
// on a GET or HEAD (413), and whatever a POST route's admission checks answer. Range is never
// honoured: answers are always whole. The work for a sender that has already gone is skipped, on an
// intake worker and on the heavy pool alike, unless the route says otherwise.
class HttpService {
 public:
  // Told of every request refused as malformed, oversized or invalid (400, 414, 431).
  using RejectionSink = std::function<void(int status, int64_t receivedAtMs)>;
  // Told when the service is done with a request: the socket (if any) is to be closed now.
  using Finished = std::function<void(ReceivedRequest&)>;
  // Told instead of `finished` when the connection stays open for another request: the socket is
  // still open, and `bytes` holds whatever came after the request answered.
  using KeptOpen = std::function<void(ReceivedRequest&)>;

  HttpService(const RouteTable& routes, SurfaceSettings settings, ServiceMetrics& metrics, RejectionSink rejected,
              Finished finished, KeptOpen keptOpen);
  ~HttpService();  // Finish()
  // Waits for the heavy reads in hand; the service takes no more requests after.
  void Finish();

  // Runs on an intake worker. A heavy route is passed on to the heavy pool, so the worker is free
  // again at once; `finished` is called on whichever thread ends the request.
  void Answer(ReceivedRequest request);
  // Runs on a connection front once a head is whole, before any body is read: parses the head (kept
  // in the request for Answer) and, for a POST route that takes it, runs the route's admission checks
  // and says how the body is to be read.
  HeadVerdict Admit(ReceivedRequest& request);
  size_t queuedHeavyReads() const { return heavy_ ? heavy_->queued() : 0; }

 private:
  struct Exchange;
  void Run(Exchange& exchange);
  void Send(Exchange& exchange, const WebAnswer& answer);
  bool SendStream(int socket, const BodyStream& stream, std::chrono::steady_clock::time_point start);
  void Refuse(ReceivedRequest& request, int status, std::chrono::milliseconds retryAfter = {});
  bool Authorized(const ParsedHead& head) const;
  bool FromTrustedProxy(const ReceivedRequest& request) const;
  bool KeepsOpen(const Exchange& exchange, const WebAnswer& answer) const;
  std::string EffectivePeer(const ReceivedRequest& request, const std::vector<std::pair<std::string, std::string>>& headers) const;

  const RouteTable& routes_;
  SurfaceSettings settings_;
  ServiceMetrics& metrics_;
  RejectionSink rejected_;
  Finished finished_;
  SignInThrottle signIn_;
  KeptOpen keptOpen_;
  std::unique_ptr<JobPool> heavy_;  // last: its threads stop before the rest goes
};

}  // namespace qora::collector
