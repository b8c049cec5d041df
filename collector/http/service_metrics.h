#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qora::collector {

// Why the collector cut a request short or turned a connection away.
enum class Cut {
  HeadTimeout,     // its head did not come in time
  AnswerDeadline,  // its answer could not be written in time
  PeerLimit,       // its address already held as many connections as one address may
  HeavyQueueFull,  // too many heavy reads were waiting
  MethodOrBody,    // a method other than GET and HEAD, or a body where none is taken
  SenderGone,      // the sender left before its work began, and nobody would read the answer
  SignInWait,      // its address had to wait after failed sign-ins, and asked too early
  BodyPace,        // its body missed its deadline or fell behind the least pace
  BodyGaveWay,     // its body was the one furthest behind when a new one needed the place
  Count
};

// What the collector has done since it started, kept in memory and shown on /metrics. Every table here
// has a bound no peer can stretch: paths are the routes' registered names (anything else counts as
// kUnrouted, and so does any name past the first kMostPaths), and statuses are the few the collector
// answers. Every label value is escaped as the text format asks.
class ServiceMetrics {
 public:
  static constexpr std::string_view kUnrouted = "other";
  static constexpr size_t kMostPaths = 256;
  static constexpr std::array<double, 12> kLatencyBuckets{0.001, 0.0025, 0.005, 0.01, 0.025, 0.05,
                                                          0.1,   0.25,   0.5,   1,    2.5,   10};

  // The path whose answers are event commits (timed in the histogram), and the repair page's path.
  ServiceMetrics(std::string monitorPath, std::string repairPath);

  // `path` is a route's name (Route::name), or kUnrouted.
  void Answered(std::string_view surface, std::string_view path, int status, double seconds);
  // A wrong admin password.
  void SignInFailed() { ++signInFailures_; }
  void Rejected(int status);
  void CutShort(Cut why);
  uint64_t CutCount(Cut why) const { return cuts_[static_cast<size_t>(why)]; }
  // False once the latest monitor event could not be stored, until one is again.
  bool LatestEventStored() const { return latestEventStored_; }

  // What is measured elsewhere, read at the moment the metrics are shown.
  struct Gauges {
    uint64_t openConnections = 0;
    uint64_t queuedRequests = 0;
    uint64_t queuedHeavyReads = 0;
    uint64_t headTimeouts = 0;    // counted by the connection fronts
    uint64_t refusedForPeer = 0;
    std::vector<std::pair<std::string, uint64_t>> acceptedConnections;  // by listener
    uint64_t bodyTimeouts = 0;
    uint64_t bodiesGaveWay = 0;
    uint64_t bodyBytesHeld = 0;  // by upload bodies, from their head to their answer
  };
  // The Prometheus text format, version 0.0.4.
  std::string Render(const Gauges& gauges) const;

 private:
  const std::string monitorPath_;
  const std::string repairPath_;
  mutable std::mutex mutex_;
  std::map<std::pair<std::string, std::string>, std::map<int, uint64_t>> answers_;  // (surface, path) -> status
  std::map<int, uint64_t> rejected_;
  std::array<uint64_t, kLatencyBuckets.size()> commitBuckets_{};
  uint64_t commitCount_ = 0;
  double commitSeconds_ = 0;
  std::array<std::atomic<uint64_t>, static_cast<size_t>(Cut::Count)> cuts_{};
  std::atomic<bool> latestEventStored_{true};
  std::atomic<uint64_t> signInFailures_{0};
};

}  // namespace qora::collector
