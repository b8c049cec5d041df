#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <list>
#include <mutex>
#include <string>
#include <unordered_map>

namespace qora::collector {

// Slows password guessing per peer (counted by PeerKey: an IPv6 /64 as one). The first `freeFailures`
// wrong passwords cost nothing, so that a typing admin is never held up; from then on the peer waits
// `firstWait` before its password is checked again, twice that after the next failure, and so on up
// to `longestWait`. A right password ends the wait for good.
//
// Nobody is held while waiting: a request that comes too early is told how long is left and refused
// at once, without its password being checked, so guessing gains nothing from asking early and a
// crowd of early requests holds no thread. Once a peer is waiting, only one request at a time is let
// through when its wait is over, so parallel connections cannot squeeze in extra guesses.
//
// The table is bounded: peers quiet for `forgetAfter` are forgotten, and when `maxPeers` are known
// the one quiet the longest makes room. A crowd of addresses can thus shorten each other's waits, but
// one address's failures never make another wait.
class SignInThrottle {
 public:
  struct Settings {
    uint32_t freeFailures = 10;
    std::chrono::milliseconds firstWait{1000};
    std::chrono::milliseconds longestWait{60000};
    std::chrono::milliseconds forgetAfter{600000};  // well past longestWait: a waiting peer is kept
    size_t maxPeers = 4096;
  };

  SignInThrottle() : SignInThrottle(Settings{}) {}
  explicit SignInThrottle(Settings settings);

  // Zero when the peer's password may be checked now (at nowMs on a steady clock); otherwise how long
  // it must still wait. A non-zero answer is the request's whole answer.
  std::chrono::milliseconds WaitLeft(const std::string& peer, int64_t nowMs);
  void Failed(const std::string& peer, int64_t nowMs);
  void Succeeded(const std::string& peer);

  size_t tracked() const;

 private:
  struct Peer {
    uint32_t failures = 0;
    int64_t lastSeenMs = 0;
    int64_t notBeforeMs = 0;
    std::list<std::string>::iterator inQuietOrder;
  };
  int64_t WaitAfter(uint32_t failures) const;
  void Touch(Peer& peer, int64_t nowMs);
  void ForgetQuiet(int64_t nowMs);

  const Settings settings_;
  mutable std::mutex mutex_;
  std::unordered_map<std::string, Peer> peers_;
  std::list<std::string> quietOrder_;  // the longest quiet first
};

}  // namespace qora::collector
