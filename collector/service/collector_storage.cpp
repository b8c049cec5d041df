#include "service/collector_storage.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <thread>

#include "store/open_store.h"

namespace qora::collector {
namespace {

namespace fs = std::filesystem;

std::string StateDirectory() {
  if (const char* systemd = std::getenv("STATE_DIRECTORY"); systemd && *systemd) {
    // systemd may list several, separated by colons; the first is ours.
    const std::string all = systemd;
    return all.substr(0, all.find(':'));
  }
  if (const char* xdg = std::getenv("XDG_STATE_HOME"); xdg && *xdg) return std::string(xdg) + "/qora-collector";
  if (const char* home = std::getenv("HOME"); home && *home) return std::string(home) + "/.local/state/qora-collector";
  return "qora-collector-state";
}

// Two collectors appending to one journal would interleave their segments; the second one is refused.
ScopedFd LockJournal(const std::string& directory) {
  std::error_code error;
  fs::create_directories(directory, error);
  const std::string path = directory + "/lock";
  ScopedFd lock(open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  if (!lock.valid()) throw std::runtime_error("cannot open the journal folder " + directory);
  if (flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
    throw std::runtime_error("the journal " + directory + " is in use by another collector; give each its own --journal");
  }
  return lock;
}

}  // namespace

std::string JournalDirectoryFor(const std::string& databaseUrl) {
  const std::string sqlitePrefix = "sqlite:";
  if (databaseUrl.rfind(sqlitePrefix, 0) == 0) return databaseUrl.substr(sqlitePrefix.size()) + ".journal";
  return StateDirectory() + "/journal";
}

CollectorStorage::CollectorStorage(const StorageSettings& settings)
    : directory_(settings.journalDirectory.empty() ? JournalDirectoryFor(settings.databaseUrl)
                                                   : settings.journalDirectory) {
  lockFd_ = LockJournal(directory_);
  try {
    // The schema first: a database made by a newer collector must stop the start, not the forwarder.
    std::unique_ptr<StoreWriter> first;
    try {
      first = OpenStoreWriter(settings.databaseUrl);
    } catch (const SchemaTooNewError&) {
      throw;
    } catch (const StoreError& error) {
      std::cerr << "qora-collector: the database is away at start (" << ErrorClassName(error.kind())
                << "): " << error.what() << "; events are journaled meanwhile\n";
    }
    journal_ = std::make_unique<Journal>(JournalOptions{directory_, settings.journalLimitBytes, 0});
    ForwarderOptions options;
    options.quarantinePath = directory_ + "/quarantine.jsonl";
    options.retainDays = settings.retainDays;
    auto handedOver = std::make_shared<std::unique_ptr<StoreWriter>>(std::move(first));
    const std::string url = settings.databaseUrl;
    forwarder_ = std::make_unique<Forwarder>(
        *journal_,
        [handedOver, url]() -> std::unique_ptr<StoreWriter> {
          // The writer that checked the schema at start serves until it breaks.
          if (*handedOver) return std::move(*handedOver);
          return OpenStoreWriter(url);
        },
        options);
    StoreOptions readers;
    readers.readerConnections = 4;  // an export holds one for as long as it streams
    reader_ = OpenStoreReader(settings.databaseUrl, readers);
  } catch (...) {
    forwarder_.reset();
    journal_.reset();
    lockFd_.Reset();
    throw;
  }
}

CollectorStorage::~CollectorStorage() {
  forwarder_.reset();
  journal_.reset();
  lockFd_.Reset();  // the lock goes once the journal is closed
}

AppendResult CollectorStorage::Keep(const Record& record) { return journal_->Append(record); }

void CollectorStorage::CatchUp(std::chrono::milliseconds most) const {
  const auto deadline = std::chrono::steady_clock::now() + most;
  const JournalStats at = journal_->Stats();
  const uint64_t target = at.recovered + at.appended;
  for (;;) {
    const ForwardingStats now = forwarder_->Stats();
    if (now.journal.forwarded >= target || now.journal.pendingRecords == 0) return;
    if (!now.databaseUp || std::chrono::steady_clock::now() >= deadline) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

}  // namespace qora::collector
