#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "http/received_request.h"

namespace qora::collector {

// Threads that answer received requests. Each may wait for its request's commit, so there are enough
// of them for many requests to share one.
class RequestWorkers {
 public:
  using Answer = std::function<void(ReceivedRequest&)>;

  RequestWorkers(size_t count, Answer answer);
  ~RequestWorkers();  // Stop()
  // Answers everything queued, then ends the threads; later calls return at once.
  void Stop();
  RequestWorkers(const RequestWorkers&) = delete;
  RequestWorkers& operator=(const RequestWorkers&) = delete;

  void Submit(ReceivedRequest request);
  size_t queued();

 private:
  void Work();

  Answer answer_;
  std::mutex mutex_;
  std::condition_variable queued_;
  std::deque<ReceivedRequest> queue_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace qora::collector
