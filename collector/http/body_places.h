#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

namespace qora::collector {

// The upload bodies one listener reads into memory at once, over all of its connection fronts, and
// the memory they hold from their head until their answer is sent.
//
// Both are bounded. When a new body finds no place, or no room for its declared length, it takes the
// place of the body furthest behind: the one that has sent the fewest bytes a second since its head,
// counted over at least `kShortestMeasure` so that a body just begun is judged on what it sent in its
// first moments, not on a rate of one packet over a microsecond. The body that gives way is cut (its
// front answers it 503). So bodies that trickle, however many addresses they come from and however far
// above the least pace they keep, cannot keep out an upload that comes at the rate of a real link: the
// fastest bodies are never the ones cut, and each body always moves on. Bodies already whole hold their
// memory until they are answered and cannot be cut: when they alone fill it, a new body is refused.
class BodyPlaces {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::milliseconds kShortestMeasure{1000};

  size_t maxBodies = 128;
  size_t maxBytes = size_t{256} << 20;

  // A front that reads bodies, told (on any thread) when one of its bodies has given way, so that it
  // cuts it. Fronts register before serving starts.
  size_t AddFront(std::function<void()> bodyGaveWay);

  // A place for a body of `bytes` that `front` reads on `socket`, of which `received` came with the
  // head; 0 when none can be made. Bodies that give way for it are left for their fronts to cut.
  uint64_t Take(size_t front, int socket, size_t bytes, size_t received, Clock::time_point now);
  // The body's bytes so far.
  void Progress(uint64_t id, size_t received);
  // The body is whole: its place is free, while its memory stays held until Release. False when it had
  // already given way (its memory is no longer counted, and it is to be cut all the same).
  bool Whole(uint64_t id);
  // The body ended before it was whole (its sender went, it missed its pace): place and memory are free.
  // Nothing happens for one that had given way.
  void Ended(uint64_t id);
  // A whole body's request has been answered: its memory is free.
  void Release(size_t bytes);
  // The bodies of `front` that have given way since it last asked, by socket and id.
  std::vector<std::pair<int, uint64_t>> TakeGivenWay(size_t front);

  size_t bodies() const;
  size_t bytesHeld() const;
  uint64_t gaveWay() const;

 private:
  struct Body {
    size_t front = 0;
    int socket = -1;
    size_t bytes = 0;
    size_t received = 0;
    Clock::time_point start;
  };
  // The body furthest behind: the lowest rate, and of equal rates the one that began first.
  uint64_t Behindmost(Clock::time_point now) const;

  mutable std::mutex mutex_;
  std::unordered_map<uint64_t, Body> reading_;
  size_t bytesHeld_ = 0;
  uint64_t nextId_ = 1;
  uint64_t gaveWay_ = 0;
  std::vector<std::function<void()>> fronts_;
  std::vector<std::vector<std::pair<int, uint64_t>>> givenWay_;  // by front
};

}  // namespace qora::collector
