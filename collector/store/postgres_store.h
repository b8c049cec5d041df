#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "store/event_store.h"

namespace qora::collector {

// A PostgreSQL database shared by any number of collectors. Each collector writes on its own
// connection; readers share a second one.
class PostgresStore : public EventStore {
 public:
  explicit PostgresStore(const std::string& url);
  ~PostgresStore() override;

  void WriteBatch(const std::vector<Record>& records) override;
  std::vector<StoredEvent> Events(const TimeWindow& window, const std::optional<std::string>& cid) override;
  std::vector<StoredEvent> LatestEvents(int64_t limit) override;
  int64_t CountRepairReports(const TimeWindow& window) override;
  int64_t CountRejections(const TimeWindow& window) override;
  std::vector<FileRepairCount> RepairReportsByFile(const TimeWindow& window) override;
  std::vector<StoredRepair> LatestRepairs(int64_t limit) override;
  std::vector<std::pair<std::string, int64_t>> Clients() override;

 private:
  struct Connections;
  std::unique_ptr<Connections> connections_;
  std::mutex readerMutex_;
};

}  // namespace qora::collector
