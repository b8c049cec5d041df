#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "journal/journal.h"
#include "journal/quarantine.h"
#include "store/store_error.h"
#include "store/store_writer.h"

namespace qora::collector {

struct ForwarderOptions {
  size_t batchRecords = 1000;
  size_t batchBytes = 4 << 20;
  std::chrono::milliseconds firstPause{100};     // after the database fails, before the next try ...
  std::chrono::milliseconds longestPause{10000}; // ... doubling each time up to this
  std::string quarantinePath;                    // where refused records go
  std::optional<int> retainDays;                 // delete raw rows and idle runs older; none: keep all
  std::chrono::milliseconds retentionEvery{std::chrono::minutes(10)};
  std::function<int64_t()> nowMs;                // the wall clock, in ms since 1970 (tests set their own)
};

// What the metrics and /healthz show of the way from the journal to the database. A plain copy: the
// metrics registry takes one whenever it is asked.
struct ForwardingStats {
  JournalStats journal;
  bool databaseUp = false;      // the last attempt to reach the database worked
  std::string lastErrorClass;   // ErrorClassName of the last failure, empty while there was none
  uint64_t batches = 0;         // batches committed
  uint64_t stored = 0;          // records stored
  uint64_t duplicates = 0;      // records the database had already (forwarded again after a crash)
  uint64_t retries = 0;         // attempts that failed because the database was away
  uint64_t quarantined = 0;     // records set aside because the database refused them
  uint64_t retentionDeleted = 0;  // raw rows, runs, clients and repaired files
};

// Moves records from the journal into the database, on a thread of its own: in batches, in order,
// each batch one transaction, then gone from the journal. While the database is away (not reachable,
// timing out, locked, full) it tries the same batch again after a pause that doubles up to a cap,
// connecting anew when it has to. When the database refuses a batch for what is in it, it stores the
// batch record by record and sets aside in the quarantine file each record that fails alone.
// Between batches it deletes raw rows past the retention, and the runs, clients and repaired files whose
// last event is past it, a small batch at a time.
class Forwarder {
 public:
  using WriterFactory = std::function<std::unique_ptr<StoreWriter>()>;
  Forwarder(Journal& journal, WriterFactory open, ForwarderOptions options);
  ~Forwarder();  // stops; what it did not forward stays in the journal for the next start
  Forwarder(const Forwarder&) = delete;
  Forwarder& operator=(const Forwarder&) = delete;

  ForwardingStats Stats() const;
  // Waits until the journal holds nothing left to forward; false when the timeout passed first.
  bool WaitUntilForwarded(std::chrono::milliseconds timeout) const;

 private:
  void Run();
  bool Connect();
  void Forward(const JournalBatch& batch);
  void ForwardOneByOne(const JournalBatch& batch);
  void Failed(const StoreError& error);
  void Pause();
  void RetainIfDue();

  Journal& journal_;
  WriterFactory open_;
  ForwarderOptions options_;
  Quarantine quarantine_;
  std::unique_ptr<StoreWriter> writer_;
  std::chrono::milliseconds pause_;
  std::chrono::steady_clock::time_point lastRetention_{};

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  ForwardingStats stats_;
  std::thread thread_;
};

}  // namespace qora::collector
