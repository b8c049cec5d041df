#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "http/peer_rate_limit.h"

namespace qora::collector {

// Addresses whose event buckets are remembered at once; a new address past them is refused until one
// of them has filled up again (see PeerRateLimit), so that a crowd of addresses never grows memory.
inline constexpr size_t kMostEventPeersTracked = 16384;

// An optional bound on the monitor events one address may send: `eventsPerMinute` a minute, and as
// many at once. Off (0) by default, because many agents share one address behind a carrier-grade NAT
// and the agent does not read the answer: an event refused is an event lost.
class EventRateLimit {
 public:
  explicit EventRateLimit(int64_t eventsPerMinute, size_t maxAddresses = kMostEventPeersTracked);

  // Takes a token for the address; always true while the bound is off. Counts each refusal.
  bool Allow(const std::string& peer);

  // The refusals and the addresses remembered, in the Prometheus text format.
  std::string Metrics() const;

 private:
  std::optional<PeerRateLimit> buckets_;
  std::atomic<uint64_t> refused_{0};
};

}  // namespace qora::collector
