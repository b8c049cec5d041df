#include "http/body_places.h"

#include <algorithm>

namespace qora::collector {

size_t BodyPlaces::AddFront(std::function<void()> bodyGaveWay) {
  std::lock_guard<std::mutex> lock(mutex_);
  fronts_.push_back(std::move(bodyGaveWay));
  givenWay_.emplace_back();
  return fronts_.size() - 1;
}

uint64_t BodyPlaces::Behindmost(Clock::time_point now) const {
  uint64_t found = 0;
  double lowest = 0;
  Clock::time_point earliest{};
  for (const auto& [id, body] : reading_) {
    const double seconds = std::max(std::chrono::duration<double>(now - body.start).count(),
                                    std::chrono::duration<double>(kShortestMeasure).count());
    const double rate = static_cast<double>(body.received) / seconds;
    if (found == 0 || rate < lowest || (rate == lowest && body.start < earliest)) {
      found = id;
      lowest = rate;
      earliest = body.start;
    }
  }
  return found;
}

uint64_t BodyPlaces::Take(size_t front, int socket, size_t bytes, size_t received, Clock::time_point now) {
  std::vector<size_t> toTell;
  uint64_t id = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    size_t cuttable = 0;
    for (const auto& [other, body] : reading_) cuttable += body.bytes;
    // What whole bodies hold waits for their answers: no cut makes that room.
    if (maxBodies == 0 || bytes > maxBytes || bytesHeld_ - cuttable > maxBytes - bytes) return 0;
    while (reading_.size() >= maxBodies || bytesHeld_ > maxBytes - bytes) {
      const auto slowest = reading_.find(Behindmost(now));
      const Body& body = slowest->second;
      bytesHeld_ -= body.bytes;
      givenWay_[body.front].emplace_back(body.socket, slowest->first);
      if (std::find(toTell.begin(), toTell.end(), body.front) == toTell.end()) toTell.push_back(body.front);
      ++gaveWay_;
      reading_.erase(slowest);
    }
    id = nextId_++;
    reading_.emplace(id, Body{front, socket, bytes, received, now});
    bytesHeld_ += bytes;
  }
  for (size_t told : toTell) fronts_[told]();
  return id;
}

void BodyPlaces::Progress(uint64_t id, size_t received) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto found = reading_.find(id);
  if (found != reading_.end()) found->second.received = received;
}

bool BodyPlaces::Whole(uint64_t id) {
  std::lock_guard<std::mutex> lock(mutex_);
  return reading_.erase(id) == 1;
}

void BodyPlaces::Ended(uint64_t id) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto found = reading_.find(id);
  if (found == reading_.end()) return;
  bytesHeld_ -= found->second.bytes;
  reading_.erase(found);
}

void BodyPlaces::Release(size_t bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  bytesHeld_ -= std::min(bytes, bytesHeld_);
}

std::vector<std::pair<int, uint64_t>> BodyPlaces::TakeGivenWay(size_t front) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::pair<int, uint64_t>> taken;
  taken.swap(givenWay_[front]);
  return taken;
}

size_t BodyPlaces::bodies() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return reading_.size();
}

size_t BodyPlaces::bytesHeld() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return bytesHeld_;
}

uint64_t BodyPlaces::gaveWay() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return gaveWay_;
}

}  // namespace qora::collector
