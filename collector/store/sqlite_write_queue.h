#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

namespace qora::collector {

// The writers of one SQLite file within this process, let in one at a time in the order they asked.
//
// SQLite lets one writer in at a time, and one that finds the lock taken sleeps and tries again until
// its busy timeout. Those tries are not queued: a writer that begins its next transaction as soon as
// it has committed (the forwarder, while events stream in) holds the lock at nearly every try of one
// that sleeps, which then fails with "database is locked" although no transaction is long. Queued
// here first, a writer waits only for the transactions of the writers that asked before it, and
// SQLite's busy timeout is left to the other processes that open the file.
class SqliteWriteQueue {
 public:
  // The queue of the file at `path`, one per file however it is named, made on first use and kept
  // while a session holds it. Nothing for a file that cannot be looked at (":memory:").
  static std::shared_ptr<SqliteWriteQueue> Of(const std::string& path);

  SqliteWriteQueue() = default;
  SqliteWriteQueue(const SqliteWriteQueue&) = delete;
  SqliteWriteQueue& operator=(const SqliteWriteQueue&) = delete;

  // Waits until every writer that asked before has left, at most `most`; true when it is this
  // writer's turn, which lasts until it calls Leave. False when the wait ran out: its place is given
  // up and it must not call Leave.
  bool Enter(std::chrono::milliseconds most);
  void Leave();

 private:
  std::mutex mutex_;
  std::condition_variable turn_;
  std::deque<uint64_t> waiting_;  // tickets, in the order they were drawn
  uint64_t nextTicket_ = 0;
  bool inside_ = false;
};

}  // namespace qora::collector
