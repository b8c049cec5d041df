#pragma once

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "service/collector_storage.h"

namespace qora::collector {

// Rejected requests, counted in memory per minute and reason and written as one row for each once
// the minute is over, so that a flood of malformed requests costs a counter each and never a write,
// and never holds the worker that refused it. What is counted when the collector stops is written then.
class RejectionTally {
 public:
  explicit RejectionTally(CollectorStorage& storage);
  ~RejectionTally();  // writes what is still counted
  RejectionTally(const RejectionTally&) = delete;
  RejectionTally& operator=(const RejectionTally&) = delete;

  void Count(const std::string& reason, int64_t atMs);

 private:
  void Flush(bool all);
  void Run();

  CollectorStorage& storage_;
  std::mutex mutex_;
  std::condition_variable stop_;
  bool stopping_ = false;
  // (minute start, reason); the reasons are the few statuses refused, so the map holds a few entries
  // per minute not yet written.
  std::map<std::pair<int64_t, std::string>, int64_t> counts_;
  std::thread writer_;
};

}  // namespace qora::collector
