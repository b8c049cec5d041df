#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "store/records.h"

namespace qora::collector {

// The interface the pages used before the store was split into StoreWriter and StoreReader. It is
// kept, built on those two, until the pages and the intake are wired to them (see the mapping in
// collector/README.md); new code uses StoreReader. Failures throw.
class EventStore {
 public:
  virtual ~EventStore() = default;

  // Writes all the records in one transaction, each under a fresh record id.
  virtual void WriteBatch(const std::vector<Record>& records) = 0;

  // Events received in the window, of one client if cid is given, oldest first.
  virtual std::vector<StoredEvent> Events(const TimeWindow& window, const std::optional<std::string>& cid) = 0;
  // The newest events first.
  virtual std::vector<StoredEvent> LatestEvents(int64_t limit) = 0;
  virtual int64_t CountRepairReports(const TimeWindow& window) = 0;
  virtual int64_t CountRejections(const TimeWindow& window) = 0;
  virtual std::vector<FileRepairCount> RepairReportsByFile(const TimeWindow& window) = 0;
  virtual std::vector<StoredRepair> LatestRepairs(int64_t limit) = 0;
  // Every client id seen, with the number of events of each.
  virtual std::vector<std::pair<std::string, int64_t>> Clients() = 0;
};

// Opens the store a --database value names ("sqlite:PATH" or "postgresql://..."), creating or
// migrating its schema. Throws std::invalid_argument for a value it does not understand.
std::unique_ptr<EventStore> OpenStore(const std::string& databaseUrl);

}  // namespace qora::collector
