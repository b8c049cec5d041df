// EventStore on top of StoreWriter and StoreReader, for the pages until they read through the
// reader themselves.
#include <climits>
#include <mutex>

#include "journal/epoch.h"
#include "store/event_store.h"
#include "store/open_store.h"

namespace qora::collector {
namespace {

constexpr int64_t kEveryFile = 1000000;
constexpr int64_t kClientPage = 1000;

class LegacyEventStore : public EventStore {
 public:
  explicit LegacyEventStore(const std::string& url)
      : writer_(OpenStoreWriter(url)), reader_(OpenStoreReader(url)), origin_(DrawEpoch()) {}

  void WriteBatch(const std::vector<Record>& records) override {
    std::vector<StampedRecord> stamped;
    stamped.reserve(records.size());
    std::lock_guard<std::mutex> lock(writerMutex_);
    for (const Record& record : records) stamped.push_back(StampedRecord{RecordId{origin_, ++seq_}, record});
    writer_->Write(stamped);
  }

  std::vector<StoredEvent> Events(const TimeWindow& window, const std::optional<std::string>& cid) override {
    std::vector<StoredEvent> events;
    reader_->ExportEvents(window, cid, [&events](const StoredEvent& event) {
      events.push_back(event);
      return true;
    });
    return events;
  }
  std::vector<StoredEvent> LatestEvents(int64_t limit) override {
    return reader_->LatestEvents(limit, std::nullopt).events;
  }
  int64_t CountRepairReports(const TimeWindow& window) override { return reader_->Summary(window).repairReports; }
  int64_t CountRejections(const TimeWindow& window) override { return reader_->Summary(window).rejectedRequests; }
  std::vector<FileRepairCount> RepairReportsByFile(const TimeWindow& window) override {
    return reader_->RepairReportsByFile(window, kEveryFile);
  }
  std::vector<StoredRepair> LatestRepairs(int64_t limit) override { return reader_->LatestRepairs(limit); }
  std::vector<std::pair<std::string, int64_t>> Clients() override {
    std::vector<std::pair<std::string, int64_t>> clients;
    std::optional<std::string> after;
    for (;;) {
      const ClientPage page = reader_->Clients(kClientPage, after);
      for (const ClientRow& row : page.clients) clients.emplace_back(row.cid, row.events);
      if (!page.next) break;
      after = page.next;
    }
    return clients;
  }

 private:
  std::unique_ptr<StoreWriter> writer_;
  std::unique_ptr<StoreReader> reader_;
  std::mutex writerMutex_;
  int64_t origin_;
  int64_t seq_ = 0;
};

}  // namespace

std::unique_ptr<EventStore> OpenStore(const std::string& databaseUrl) {
  return std::make_unique<LegacyEventStore>(databaseUrl);
}

}  // namespace qora::collector
