#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "host/scoped_fd.h"
#include "journal/forwarder.h"
#include "journal/journal.h"
#include "store/records.h"
#include "store/store_reader.h"

namespace qora::collector {

struct StorageSettings {
  std::string databaseUrl;
  std::string journalDirectory;  // empty: JournalDirectoryFor(databaseUrl)
  uint64_t journalLimitBytes = uint64_t{1} << 30;
  std::optional<int> retainDays;  // none: keep every raw row, run and client
};

// Where the journal lives when --journal does not say: beside a SQLite file, else in the service's
// state folder ($STATE_DIRECTORY under systemd, $XDG_STATE_HOME or ~/.local/state otherwise).
std::string JournalDirectoryFor(const std::string& databaseUrl);

// Everything between a handler and the database: the journal that takes each record before its
// sender is answered, the forwarder that moves records into the database, and the reader the pages
// use. Starting checks the schema once (SchemaTooNewError for a newer one) and forwards what the
// journal still holds from the last run; a database that is away at start only delays forwarding.
class CollectorStorage {
 public:
  explicit CollectorStorage(const StorageSettings& settings);
  ~CollectorStorage();  // stops forwarding; what is left stays in the journal for the next start
  CollectorStorage(const CollectorStorage&) = delete;
  CollectorStorage& operator=(const CollectorStorage&) = delete;

  // Durable once it returns Durable; Full when the journal has no room (counted, reported).
  AppendResult Keep(const Record& record);

  // Waits, at most `most`, until every record made durable before the call is in the database, so
  // that a page shows what was answered; returns at once while the database is away.
  void CatchUp(std::chrono::milliseconds most) const;

  // After a failed journal write, checks whether the journal's folder takes writes again.
  void ProbeJournal() { journal_->ProbeAfterFailure(); }

  StoreReader& reader() { return *reader_; }
  ForwardingStats Stats() const { return forwarder_->Stats(); }
  const std::string& journalDirectory() const { return directory_; }

 private:
  std::string directory_;
  ScopedFd lockFd_;
  std::unique_ptr<Journal> journal_;
  std::unique_ptr<Forwarder> forwarder_;
  std::unique_ptr<StoreReader> reader_;
};

}  // namespace qora::collector
