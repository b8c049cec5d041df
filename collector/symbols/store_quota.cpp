#include "symbols/store_quota.h"

namespace qora::collector {

bool StoreQuota::Reserve(uint64_t bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (held_ + reserved_ > quota_ || bytes > quota_ - held_ - reserved_) return false;
  reserved_ += bytes;
  return true;
}

void StoreQuota::Release(uint64_t bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  reserved_ -= bytes < reserved_ ? bytes : reserved_;
}

void StoreQuota::Keep(uint64_t bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  reserved_ -= bytes < reserved_ ? bytes : reserved_;
  held_ += bytes;
}

uint64_t StoreQuota::Held() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return held_;
}

}  // namespace qora::collector
