#include "web/rejection_tally.h"

#include <chrono>
#include <vector>

namespace qora::collector {
namespace {

constexpr int64_t kMinuteMs = 60000;

int64_t NowUtcMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

RejectionTally::RejectionTally(CollectorStorage& storage) : storage_(storage), writer_([this] { Run(); }) {}

RejectionTally::~RejectionTally() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  stop_.notify_all();
  writer_.join();
  Flush(true);
}

void RejectionTally::Count(const std::string& reason, int64_t atMs) {
  std::lock_guard<std::mutex> lock(mutex_);
  ++counts_[{atMs - atMs % kMinuteMs, reason}];
}

void RejectionTally::Flush(bool all) {
  std::vector<RejectionRecord> rows;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const int64_t now = NowUtcMs();
    const int64_t currentMinute = now - now % kMinuteMs;
    for (auto it = counts_.begin(); it != counts_.end();) {
      if (!all && it->first.first >= currentMinute) {
        ++it;
        continue;
      }
      rows.push_back(RejectionRecord{it->first.first, it->first.second, it->second});
      it = counts_.erase(it);
    }
  }
  for (RejectionRecord& row : rows) storage_.Keep(row);
}

void RejectionTally::Run() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!stopping_) {
    stop_.wait_for(lock, std::chrono::seconds(5), [this] { return stopping_; });
    if (stopping_) break;
    lock.unlock();
    Flush(false);
    lock.lock();
  }
}

}  // namespace qora::collector
