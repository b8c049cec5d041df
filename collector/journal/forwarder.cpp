#include "journal/forwarder.h"

#include <iostream>

#include "events/utc_time.h"

namespace qora::collector {
namespace {

int64_t WallClockMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

constexpr int64_t kRetentionBatch = 1000;

}  // namespace

Forwarder::Forwarder(Journal& journal, WriterFactory open, ForwarderOptions options)
    : journal_(journal),
      open_(std::move(open)),
      options_(std::move(options)),
      quarantine_(options_.quarantinePath),
      pause_(options_.firstPause) {
  if (!options_.nowMs) options_.nowMs = WallClockMs;
  thread_ = std::thread([this] { Run(); });
}

Forwarder::~Forwarder() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

ForwardingStats Forwarder::Stats() const {
  ForwardingStats stats;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stats = stats_;
  }
  stats.journal = journal_.Stats();
  return stats;
}

bool Forwarder::WaitUntilForwarded(std::chrono::milliseconds timeout) const {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (journal_.Stats().pendingRecords > 0) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

void Forwarder::Run() {
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (stopping_) return;
    }
    if (!writer_ && !Connect()) continue;
    const JournalBatch batch = journal_.Peek(options_.batchRecords, options_.batchBytes);
    if (batch.records.empty()) {
      RetainIfDue();
      journal_.WaitForRecords(std::chrono::milliseconds(200));
      continue;
    }
    Forward(batch);
  }
}

bool Forwarder::Connect() {
  try {
    writer_ = open_();
    std::lock_guard<std::mutex> lock(mutex_);
    stats_.databaseUp = true;
    return true;
  } catch (const SchemaTooNewError& error) {
    // Nothing may be written to a newer schema; the journal keeps every record until a collector that
    // knows the schema runs. Starting checks this first, so this is a database changed under us.
    std::cerr << "qora-collector: " << error.what() << "\n";
    Failed(error);
  } catch (const StoreError& error) {
    Failed(error);
  } catch (const std::exception& error) {
    Failed(StoreError(ErrorClass::Other, error.what()));
  }
  Pause();
  return false;
}

void Forwarder::Forward(const JournalBatch& batch) {
  try {
    const WriteOutcome outcome = writer_->Write(batch.records);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ++stats_.batches;
      stats_.stored += static_cast<uint64_t>(outcome.stored);
      stats_.duplicates += static_cast<uint64_t>(outcome.duplicates);
      stats_.databaseUp = true;
      pause_ = options_.firstPause;
    }
    journal_.Forwarded(batch);
  } catch (const StoreError& error) {
    if (error.kind() == ErrorClass::Data) {
      ForwardOneByOne(batch);
      return;
    }
    Failed(error);
    Pause();
  }
}

void Forwarder::ForwardOneByOne(const JournalBatch& batch) {
  for (const StampedRecord& record : batch.records) {
    try {
      const WriteOutcome outcome = writer_->Write({record});
      std::lock_guard<std::mutex> lock(mutex_);
      stats_.stored += static_cast<uint64_t>(outcome.stored);
      stats_.duplicates += static_cast<uint64_t>(outcome.duplicates);
    } catch (const StoreError& error) {
      if (error.kind() != ErrorClass::Data) {
        // Away again: the whole batch is tried later, and what this pass stored is not stored twice.
        Failed(error);
        Pause();
        return;
      }
      if (!quarantine_.Keep(record, error.what())) {
        std::cerr << "qora-collector: cannot write the quarantine file " << quarantine_.path()
                  << "; the refused record stays in the journal\n";
        Failed(StoreError(ErrorClass::Resources, "quarantine"));
        Pause();
        return;
      }
      std::cerr << "qora-collector: set aside record " << record.id.origin << ":" << record.id.seq << " in "
                << quarantine_.path() << ": " << error.what() << "\n";
      std::lock_guard<std::mutex> lock(mutex_);
      ++stats_.quarantined;
      stats_.lastErrorClass = ErrorClassName(error.kind());
    }
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ++stats_.batches;
    stats_.databaseUp = true;
    pause_ = options_.firstPause;
  }
  journal_.Forwarded(batch);
}

void Forwarder::Failed(const StoreError& error) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (stats_.databaseUp || stats_.lastErrorClass != ErrorClassName(error.kind())) {
    std::cerr << "qora-collector: the database is away (" << ErrorClassName(error.kind()) << "): " << error.what()
              << "; the journal keeps the records meanwhile\n";
  }
  stats_.databaseUp = false;
  stats_.lastErrorClass = ErrorClassName(error.kind());
  ++stats_.retries;
  if (error.kind() == ErrorClass::Connection) writer_.reset();
}

void Forwarder::Pause() {
  std::unique_lock<std::mutex> lock(mutex_);
  wake_.wait_for(lock, pause_, [this] { return stopping_; });
  pause_ = std::min(pause_ * 2, options_.longestPause);
}

void Forwarder::RetainIfDue() {
  if (!options_.retainDays) return;
  const auto now = std::chrono::steady_clock::now();
  if (lastRetention_ != std::chrono::steady_clock::time_point{} && now - lastRetention_ < options_.retentionEvery) {
    return;
  }
  const int64_t cutoff = options_.nowMs() - static_cast<int64_t>(*options_.retainDays) * kDayMs;
  try {
    for (;;) {
      // Raw rows by their time, then runs, clients and files by their last event: each its own short
      // transaction, counted as soon as it is committed.
      int64_t deleted = 0;
      for (const auto step : {&StoreWriter::DeleteBefore, &StoreWriter::DeleteIdleBefore}) {
        const int64_t rows = ((*writer_).*step)(cutoff, kRetentionBatch);
        deleted += rows;
        std::lock_guard<std::mutex> lock(mutex_);
        stats_.retentionDeleted += static_cast<uint64_t>(rows);
        if (stopping_) return;
      }
      if (deleted == 0) break;
      // New records go first; the rest of the old rows wait for the next quiet moment.
      if (journal_.Stats().pendingRecords > 0) return;
    }
    lastRetention_ = now;
  } catch (const StoreError& error) {
    Failed(error);
  }
}

}  // namespace qora::collector
