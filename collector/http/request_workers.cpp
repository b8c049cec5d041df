#include "http/request_workers.h"

namespace qora::collector {

RequestWorkers::RequestWorkers(size_t count, Answer answer) : answer_(std::move(answer)) {
  for (size_t i = 0; i < count; ++i) threads_.emplace_back([this] { Work(); });
}

RequestWorkers::~RequestWorkers() { Stop(); }

void RequestWorkers::Stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  queued_.notify_all();
  for (std::thread& thread : threads_) thread.join();
  threads_.clear();
}

void RequestWorkers::Submit(ReceivedRequest request) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    queue_.push_back(std::move(request));
  }
  queued_.notify_one();
}

size_t RequestWorkers::queued() {
  std::lock_guard<std::mutex> lock(mutex_);
  return queue_.size();
}

void RequestWorkers::Work() {
  for (;;) {
    ReceivedRequest request;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      queued_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) return;
      request = std::move(queue_.front());
      queue_.pop_front();
    }
    answer_(request);
  }
}

}  // namespace qora::collector
