#include "web/event_rate_limit.h"

#include <chrono>

namespace qora::collector {
namespace {

int64_t SteadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

EventRateLimit::EventRateLimit(int64_t eventsPerMinute, size_t maxAddresses) {
  if (eventsPerMinute > 0) buckets_.emplace(eventsPerMinute, 60000 / eventsPerMinute, maxAddresses);
}

bool EventRateLimit::Allow(const std::string& peer) {
  if (!buckets_ || buckets_->Allow(peer, SteadyMs())) return true;
  ++refused_;
  return false;
}

std::string EventRateLimit::Metrics() const {
  std::string text;
  text += "# HELP qora_collector_events_refused_for_address_total Monitor events refused (429) by "
          "--events-per-address.\n";
  text += "# TYPE qora_collector_events_refused_for_address_total counter\n";
  text += "qora_collector_events_refused_for_address_total " + std::to_string(refused_.load()) + "\n";
  text += "# HELP qora_collector_event_limit_addresses Addresses whose event bucket is remembered now.\n";
  text += "# TYPE qora_collector_event_limit_addresses gauge\n";
  text += "qora_collector_event_limit_addresses " + std::to_string(buckets_ ? buckets_->tracked() : 0) + "\n";
  return text;
}

}  // namespace qora::collector
