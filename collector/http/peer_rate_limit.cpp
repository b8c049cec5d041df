#include "http/peer_rate_limit.h"

#include <algorithm>
#include <climits>

#include "http/peer_key.h"

namespace qora::collector {

PeerRateLimit::PeerRateLimit(int64_t burst, int64_t intervalMs, size_t maxPeers)
    : burst_(std::max<int64_t>(burst, 1)), intervalMs_(std::max<int64_t>(intervalMs, 1)), maxPeers_(maxPeers) {}

void PeerRateLimit::Refill(Bucket& bucket, int64_t nowMs) const {
  if (nowMs <= bucket.refilledAtMs) return;
  const int64_t earned = (nowMs - bucket.refilledAtMs) / intervalMs_;
  if (earned == 0) return;
  bucket.tokens = std::min(burst_, bucket.tokens + earned);
  bucket.refilledAtMs = bucket.tokens == burst_ ? nowMs : bucket.refilledAtMs + earned * intervalMs_;
}

int64_t PeerRateLimit::FullAtMs(const Bucket& bucket) const {
  return bucket.refilledAtMs + (burst_ - bucket.tokens) * intervalMs_;
}

void PeerRateLimit::ForgetFull(int64_t nowMs) {
  if (nowMs < soonestFullAtMs_) return;
  int64_t soonest = INT64_MAX;
  for (auto it = buckets_.begin(); it != buckets_.end();) {
    Refill(it->second, nowMs);
    if (it->second.tokens == burst_) {
      it = buckets_.erase(it);
    } else {
      soonest = std::min(soonest, FullAtMs(it->second));
      ++it;
    }
  }
  soonestFullAtMs_ = soonest;
}

bool PeerRateLimit::Allow(const std::string& peer, int64_t nowMs) {
  std::string key = PeerKey(peer);
  std::lock_guard<std::mutex> lock(mutex_);
  auto found = buckets_.find(key);
  if (found == buckets_.end()) {
    if (buckets_.size() >= maxPeers_) ForgetFull(nowMs);
    if (buckets_.size() >= maxPeers_) return false;
    found = buckets_.emplace(std::move(key), Bucket{burst_, nowMs}).first;
  }
  Bucket& bucket = found->second;
  Refill(bucket, nowMs);
  if (bucket.tokens == 0) return false;
  --bucket.tokens;
  soonestFullAtMs_ = std::min(soonestFullAtMs_, FullAtMs(bucket));
  return true;
}

size_t PeerRateLimit::tracked() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return buckets_.size();
}

}  // namespace qora::collector
