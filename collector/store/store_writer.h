#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "store/records.h"
#include "store/sql_session.h"

namespace qora::collector {

// What one Write did: records stored now, and records the database had already (a batch forwarded
// again after a crash between its commit and the journal's trim).
struct WriteOutcome {
  int64_t stored = 0;
  int64_t duplicates = 0;
};

// The only path by which records reach the database; the forwarder owns it. Each Write is one
// transaction: the records, and in the same transaction the runs, daily totals, client totals and
// repair and rejection totals they change. Text is made valid UTF-8 first, so that no byte a client
// sent can make the database refuse a batch. Failures throw StoreError.
class StoreWriter {
 public:
  explicit StoreWriter(std::unique_ptr<SqlSession> session);  // migrates the schema

  WriteOutcome Write(const std::vector<StampedRecord>& records);

  // Deletes at most maxRows raw events, repair reports and rejections (each) received before
  // cutoffMs, in one short transaction. The runs and the totals keep the history. Returns the rows
  // deleted; 0 when nothing older is left.
  int64_t DeleteBefore(int64_t cutoffMs, int64_t maxRows);

  // Deletes at most maxRows runs, clients (with their counts by state) and repaired files (each) whose
  // last event came before cutoffMs, in one short transaction under the writers' lock; a client only
  // once none of its runs is left. The daily, hourly and release totals keep counting them. A run
  // deleted is forgotten: an event of it that comes later starts a run anew, counted where that event
  // falls, while the old one stays counted where it was. Returns the rows deleted; 0 when nothing older
  // is left.
  int64_t DeleteIdleBefore(int64_t cutoffMs, int64_t maxRows);

  SqlDialect dialect() const { return session_->dialect(); }

 private:
  std::unique_ptr<SqlSession> session_;
};

}  // namespace qora::collector
