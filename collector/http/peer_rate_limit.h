#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>

namespace qora::collector {

// A token bucket per peer address (per PeerKey: an IPv6 /64 counts as one): `burst` requests at
// once, then one every `intervalMs`. The table of peers is bounded: peers whose bucket has filled up
// again are forgotten (they are as if never seen), and when `maxPeers` peers are all still draining, a
// new peer is refused until one fills up. A crowd of addresses can then slow the uploads of everyone,
// but never grow the collector's memory.
// While the table is full, it is looked through again only once a bucket may have filled up, so that a
// crowd costs one pass over the table per interval, not one per request.
class PeerRateLimit {
 public:
  PeerRateLimit(int64_t burst, int64_t intervalMs, size_t maxPeers);

  // Takes a token for the peer at nowMs (a steady clock); false when it has none left.
  bool Allow(const std::string& peer, int64_t nowMs);

  size_t tracked() const;

 private:
  struct Bucket {
    int64_t tokens = 0;
    int64_t refilledAtMs = 0;
  };
  void Refill(Bucket& bucket, int64_t nowMs) const;
  void ForgetFull(int64_t nowMs);
  int64_t FullAtMs(const Bucket& bucket) const;

  int64_t burst_;
  int64_t intervalMs_;
  size_t maxPeers_;
  mutable std::mutex mutex_;
  std::unordered_map<std::string, Bucket> buckets_;
  int64_t soonestFullAtMs_ = 0;  // no bucket fills up before this
};

}  // namespace qora::collector
