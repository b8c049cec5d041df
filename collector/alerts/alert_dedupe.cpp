#include "alerts/alert_dedupe.h"

#include <algorithm>

namespace qora::collector {

AlertDedupe::AlertDedupe(int64_t windowMs, size_t capacity)
    : windowMs_(std::max<int64_t>(windowMs, 0)), capacity_(std::max<size_t>(capacity, 1)) {}

void AlertDedupe::MakeRoom(int64_t nowMs) {
  for (auto it = alertedAtMs_.begin(); it != alertedAtMs_.end();) {
    it = nowMs - it->second >= windowMs_ ? alertedAtMs_.erase(it) : std::next(it);
  }
  if (alertedAtMs_.size() < capacity_) return;
  const auto oldest = std::min_element(alertedAtMs_.begin(), alertedAtMs_.end(),
                                       [](const auto& a, const auto& b) { return a.second < b.second; });
  alertedAtMs_.erase(oldest);
}

bool AlertDedupe::ShouldAlert(AlertKind kind, const std::string& subject, int64_t nowMs) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto key = std::make_pair(kind, subject);
  const auto found = alertedAtMs_.find(key);
  if (found != alertedAtMs_.end()) {
    if (nowMs - found->second < windowMs_) return false;
    found->second = nowMs;
    return true;
  }
  if (alertedAtMs_.size() >= capacity_) MakeRoom(nowMs);
  alertedAtMs_.emplace(std::move(key), nowMs);
  return true;
}

size_t AlertDedupe::size() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return alertedAtMs_.size();
}

}  // namespace qora::collector
