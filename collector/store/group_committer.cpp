#include "store/group_committer.h"

#include <exception>
#include <iostream>

namespace qora::collector {

GroupCommitter::GroupCommitter(EventStore& store) : store_(store), writer_([this] { Run(); }) {}

GroupCommitter::~GroupCommitter() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  queued_.notify_one();
  writer_.join();
}

bool GroupCommitter::Commit(Record record) {
  std::future<bool> committed;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    pending_.push_back(Pending{std::move(record), {}});
    committed = pending_.back().committed.get_future();
  }
  queued_.notify_one();
  return committed.get();
}

void GroupCommitter::Run() {
  for (;;) {
    std::deque<Pending> batch;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      queued_.wait(lock, [this] { return stopping_ || !pending_.empty(); });
      if (pending_.empty()) return;  // stopping, and nothing left to write
      batch.swap(pending_);
    }
    std::vector<Record> records;
    records.reserve(batch.size());
    for (Pending& item : batch) records.push_back(std::move(item.record));
    bool written = true;
    try {
      store_.WriteBatch(records);
    } catch (const std::exception& error) {
      std::cerr << "qora-collector: could not store " << records.size() << " records: " << error.what() << "\n";
      written = false;
    }
    for (Pending& item : batch) item.committed.set_value(written);
  }
}

}  // namespace qora::collector
