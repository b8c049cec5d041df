#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace qora::collector {

// Why a webhook URL is unusable, or nullopt when it is an absolute http: or https: URL with a host.
// Read with libcurl's own URL parser, the one that will send to it, so the two cannot disagree.
std::optional<std::string> WebhookUrlProblem(const std::string& url);

// The URL's scheme, host and port, without the path, query or user info (a chat tool's webhook path
// is its secret): what /metrics and logs may show of it.
std::string WebhookTarget(const std::string& url);

struct WebhookCounters {
  std::string target;     // WebhookTarget of the URL
  uint64_t sent = 0;            // alerts the receiver took (a 2xx answer)
  uint64_t failedAttempts = 0;  // attempts that failed: no answer in time, refused, or a non-2xx status
  uint64_t dropped = 0;         // alerts turned away because the queue was full (or the sender stopped)
  uint64_t givenUp = 0;         // alerts abandoned: retried past the horizon, or refused for good
  uint64_t queued = 0;          // alerts waiting now
};

// Posts alerts to one webhook URL from a background thread of its own, so that a receiver that hangs
// or refuses never slows the caller (the collector's intake):
// - Enqueue is a try-push under a short lock; the lock is never held while sending. A full queue
//   (maxQueued alerts) turns the new alert away and counts it as dropped.
// - One attempt at a time, in the order queued, each bounded by attemptTimeout (connect included).
// - A 2xx answer is success. No answer, 408, 429 and 5xx are failures worth retrying: the sender then
//   waits firstBackoff, doubling after each further failure up to longestBackoff, before it tries
//   again (the whole receiver is presumed down, so alerts behind the failed one wait too). Any other
//   status (a redirect, which is never followed, or a 4xx) will not change on retry: the alert is given up.
// - An alert still unsent giveUpAfter after it was queued is given up.
// - https goes through libcurl with the system's certificate store, peers and host names verified.
// - Stop() wakes the thread out of any wait or transfer and joins it: it returns within about
//   stopBound even while a receiver hangs. Alerts still queued then are lost (the process is ending).
class WebhookSender {
 public:
  struct Options {
    size_t maxQueued = 1000;
    std::chrono::milliseconds attemptTimeout{10'000};
    std::chrono::milliseconds firstBackoff{1'000};
    std::chrono::milliseconds longestBackoff{300'000};
    std::chrono::milliseconds giveUpAfter{3'600'000};
  };

  // How long Stop() takes at most while a transfer hangs: the longest the transfer loop sleeps between
  // looks at the stop flag (it is also woken at once).
  static constexpr std::chrono::milliseconds kStopBound{1'000};

  // Throws std::invalid_argument when WebhookUrlProblem finds one. The thread starts at once.
  WebhookSender(std::string url, Options options);
  ~WebhookSender();  // stops
  WebhookSender(const WebhookSender&) = delete;
  WebhookSender& operator=(const WebhookSender&) = delete;

  // Queues a JSON body to post; false when it was dropped.
  bool Enqueue(std::string body);

  void Stop();

  WebhookCounters Counters() const;

 private:
  struct Pending {
    std::string body;
    std::chrono::steady_clock::time_point queuedAt;
  };
  enum class Outcome { Sent, Retry, GiveUp, Stopped };

  void Run();
  Outcome Post(const std::string& body);
  void DropExpired(std::chrono::steady_clock::time_point now);

  const std::string url_;
  const Options options_;
  void* multi_ = nullptr;  // the CURLM handle, made before the thread and cleaned up after it

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Pending> queue_;
  bool stopping_ = false;
  WebhookCounters counters_;
  std::thread thread_;
};

// The counters of every webhook in the Prometheus text format (0.0.4): one family per counter, one
// line per webhook labelled with its target (escaped as the format asks).
std::string RenderWebhookMetrics(const std::vector<WebhookCounters>& webhooks);

}  // namespace qora::collector
