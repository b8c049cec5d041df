#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace qora::collector {

// A few threads with a bounded queue of their own: the heavy reads run here, so that however many
// are asked for, they hold only these threads and never a worker of the event intake.
class JobPool {
 public:
  JobPool(size_t threads, size_t queueBound);
  ~JobPool();  // Stop()
  // Runs what is queued, then ends the threads; later calls return at once.
  void Stop();
  JobPool(const JobPool&) = delete;
  JobPool& operator=(const JobPool&) = delete;

  // False when the queue is full: the caller answers at once instead.
  bool TrySubmit(std::function<void()> job);
  size_t queued() const;

 private:
  void Work();

  const size_t queueBound_;
  mutable std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> queue_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace qora::collector
