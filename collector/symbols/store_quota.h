#pragma once

#include <cstdint>
#include <mutex>

namespace qora::collector {

// The bytes the symbol store holds and those its uploads in flight have written so far, against the
// quota: an upload reserves each piece before writing it, so that uploads at once cannot overrun the
// quota together. Shared by the store and its uploads.
class StoreQuota {
 public:
  StoreQuota(uint64_t quotaBytes, uint64_t heldBytes) : quota_(quotaBytes), held_(heldBytes) {}

  bool Reserve(uint64_t bytes);
  void Release(uint64_t bytes);
  // Reserved bytes of an upload now stored.
  void Keep(uint64_t bytes);
  uint64_t Held() const;

 private:
  mutable std::mutex mutex_;
  uint64_t quota_;
  uint64_t held_;
  uint64_t reserved_ = 0;
};

}  // namespace qora::collector
