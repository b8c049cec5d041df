#include "http/sign_in_throttle.h"

#include <algorithm>

#include "http/peer_key.h"

namespace qora::collector {

SignInThrottle::SignInThrottle(Settings settings) : settings_(settings) {}

int64_t SignInThrottle::WaitAfter(uint32_t failures) const {
  if (failures < settings_.freeFailures) return 0;
  const uint32_t doublings = failures - settings_.freeFailures;
  const int64_t longest = settings_.longestWait.count();
  int64_t wait = settings_.firstWait.count();
  for (uint32_t i = 0; i < doublings && wait < longest; ++i) wait *= 2;
  return std::min(wait, longest);
}

void SignInThrottle::Touch(Peer& peer, int64_t nowMs) {
  peer.lastSeenMs = std::max(peer.lastSeenMs, nowMs);
  quietOrder_.splice(quietOrder_.end(), quietOrder_, peer.inQuietOrder);
}

void SignInThrottle::ForgetQuiet(int64_t nowMs) {
  while (!quietOrder_.empty()) {
    const auto found = peers_.find(quietOrder_.front());
    if (found->second.lastSeenMs + settings_.forgetAfter.count() > nowMs) return;
    peers_.erase(found);
    quietOrder_.pop_front();
  }
}

std::chrono::milliseconds SignInThrottle::WaitLeft(const std::string& peer, int64_t nowMs) {
  std::lock_guard<std::mutex> lock(mutex_);
  ForgetQuiet(nowMs);
  const auto found = peers_.find(PeerKey(peer));
  if (found == peers_.end()) return std::chrono::milliseconds(0);
  Peer& known = found->second;
  if (nowMs < known.notBeforeMs) return std::chrono::milliseconds(known.notBeforeMs - nowMs);
  if (known.failures >= settings_.freeFailures) {
    // This request's password is checked; the peer's others wait as if it had failed already.
    known.notBeforeMs = nowMs + WaitAfter(known.failures + 1);
    Touch(known, nowMs);
  }
  return std::chrono::milliseconds(0);
}

void SignInThrottle::Failed(const std::string& peer, int64_t nowMs) {
  std::lock_guard<std::mutex> lock(mutex_);
  ForgetQuiet(nowMs);
  std::string key = PeerKey(peer);
  auto found = peers_.find(key);
  if (found == peers_.end()) {
    if (settings_.maxPeers == 0) return;
    if (peers_.size() >= settings_.maxPeers) {
      peers_.erase(quietOrder_.front());
      quietOrder_.pop_front();
    }
    found = peers_.emplace(key, Peer{}).first;
    found->second.inQuietOrder = quietOrder_.insert(quietOrder_.end(), std::move(key));
  }
  Peer& known = found->second;
  if (known.failures < UINT32_MAX) ++known.failures;
  known.notBeforeMs = known.failures >= settings_.freeFailures ? nowMs + WaitAfter(known.failures) : 0;
  Touch(known, nowMs);
}

void SignInThrottle::Succeeded(const std::string& peer) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto found = peers_.find(PeerKey(peer));
  if (found == peers_.end()) return;
  quietOrder_.erase(found->second.inQuietOrder);
  peers_.erase(found);
}

size_t SignInThrottle::tracked() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return peers_.size();
}

}  // namespace qora::collector
