#pragma once

#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "store/event_store.h"

namespace qora::collector {

// Writes records on one thread, as many in one transaction as have queued up meanwhile, so that many
// concurrent requests share one commit. Commit() returns once the record is durable (true) or the
// write failed (false).
class GroupCommitter {
 public:
  explicit GroupCommitter(EventStore& store);
  ~GroupCommitter();  // commits what is queued, then stops
  GroupCommitter(const GroupCommitter&) = delete;
  GroupCommitter& operator=(const GroupCommitter&) = delete;

  bool Commit(Record record);

 private:
  struct Pending {
    Record record;
    std::promise<bool> committed;
  };
  void Run();

  EventStore& store_;
  std::mutex mutex_;
  std::condition_variable queued_;
  std::deque<Pending> pending_;
  bool stopping_ = false;
  std::thread writer_;
};

}  // namespace qora::collector
