#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "store/event_store.h"

struct sqlite3;

namespace qora::collector {

// One database file in write-ahead-log mode: the committer writes on its own connection, readers
// share another, so that reading never holds up a commit.
class SqliteStore : public EventStore {
 public:
  explicit SqliteStore(const std::string& path);
  ~SqliteStore() override;

  void WriteBatch(const std::vector<Record>& records) override;
  std::vector<StoredEvent> Events(const TimeWindow& window, const std::optional<std::string>& cid) override;
  std::vector<StoredEvent> LatestEvents(int64_t limit) override;
  int64_t CountRepairReports(const TimeWindow& window) override;
  int64_t CountRejections(const TimeWindow& window) override;
  std::vector<FileRepairCount> RepairReportsByFile(const TimeWindow& window) override;
  std::vector<StoredRepair> LatestRepairs(int64_t limit) override;
  std::vector<std::pair<std::string, int64_t>> Clients() override;

 private:
  struct Connection;
  std::unique_ptr<Connection> writer_;
  std::unique_ptr<Connection> reader_;
  std::mutex readerMutex_;
};

}  // namespace qora::collector
