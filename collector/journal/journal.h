#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/scoped_fd.h"
#include "journal/journal_format.h"
#include "store/records.h"

namespace qora::collector {

struct JournalOptions {
  std::string directory;
  uint64_t limitBytes = uint64_t{1} << 30;  // the segment files together never grow past this
  uint64_t segmentBytes = 0;                // 0: an eighth of the limit, from 4 KiB to 64 MiB
};

struct JournalStats {
  uint64_t pendingRecords = 0;  // taken, not yet in the database
  uint64_t pendingBytes = 0;
  uint64_t fileBytes = 0;       // the segment files on disk, what the limit counts
  uint64_t limitBytes = 0;
  uint64_t appended = 0;        // made durable since the start
  uint64_t forwarded = 0;       // in the database since the start
  uint64_t refusedFull = 0;     // refused at once because the journal was full
  uint64_t failedWrites = 0;    // records whose write or sync failed
  uint64_t recovered = 0;       // found at the start, still to forward
  uint64_t cutBytes = 0;        // torn or corrupt bytes cut at the start
  bool lastWriteFailed = false;  // the last write or sync failed, and none has worked since
};

enum class AppendResult { Durable, Full, Failed };

// Records in the order they were journaled, up to `end`.
struct JournalBatch {
  std::vector<StampedRecord> records;
  uint64_t bytes = 0;
  JournalPosition end;
};

// The local journal that every accepted record goes to before the sender is answered (format in
// journal_format.h). Append returns once the record is on disk (fdatasync), sharing one write and
// one sync with every record that queued up meanwhile; when the files would pass the limit it
// refuses at once instead. One forwarder reads the records back in order (Peek), and once they are in
// the database says so (Forwarded): whole segments are then deleted.
//
// At start the journal cuts a torn or corrupt tail off each segment (what a crash in the middle of a
// write leaves), keeps every whole record before it for the forwarder, and begins a new segment with
// a new epoch.
class Journal {
 public:
  explicit Journal(JournalOptions options);  // throws std::runtime_error when the folder is unusable
  ~Journal();
  Journal(const Journal&) = delete;
  Journal& operator=(const Journal&) = delete;

  AppendResult Append(const Record& record);

  // The oldest records not yet forwarded, at most maxRecords and about maxBytes. Forwarder only.
  JournalBatch Peek(size_t maxRecords, size_t maxBytes);
  // The batch is in the database: the journal may forget it. Forwarder only.
  void Forwarded(const JournalBatch& batch);
  // Waits until Peek has something or the timeout passes; true when it has.
  bool WaitForRecords(std::chrono::milliseconds timeout);

  JournalStats Stats() const;

  // After a failed write, whether the journal's folder takes a small synced file again (the disk had
  // filled and has room now, say); when it does, the failure is forgotten, so that a health check
  // that stopped the traffic does not keep it away for ever. Tries at most every quarter second;
  // does nothing while the last write worked.
  void ProbeAfterFailure();

 private:
  struct Segment {
    uint64_t number = 0;
    std::string path;
    int64_t epoch = 0;
    uint64_t firstSeq = 0;
    uint64_t size = 0;     // bytes whole and durable
    uint64_t records = 0;  // records in it
  };
  struct Pending {
    std::string body;
    std::promise<AppendResult> done;
  };

  void Recover();
  bool StartSegment();  // writer side (and the constructor); false when the file cannot be made
  void Run();
  void WriteMarker(const JournalPosition& position);
  void ReportFull();

  JournalOptions options_;
  mutable std::mutex mutex_;
  std::condition_variable queued_;
  std::condition_variable durable_;
  std::deque<Pending> pending_;
  uint64_t reservedBytes_ = 0;
  bool stopping_ = false;

  std::deque<Segment> segments_;  // oldest first; the last is the one appended to
  ScopedFd activeFd_;
  int64_t epoch_ = 0;
  uint64_t lastNumber_ = 0;  // the highest segment number ever seen in the folder
  uint64_t nextSeq_ = 1;
  JournalPosition forwardedTo_;  // everything before it is in the database
  uint64_t markerWrites_ = 0;
  ScopedFd markerFd_;
  ScopedFd readFd_;  // the segment the forwarder reads, kept open between batches
  uint64_t readSegment_ = 0;

  JournalStats stats_;
  std::chrono::steady_clock::time_point lastFullReport_{};
  std::chrono::steady_clock::time_point lastProbe_{};
  uint64_t failures_ = 0;  // write failures since the start; a probe clears only the one it followed
  uint64_t refusedSinceReport_ = 0;
  std::thread writer_;
};

}  // namespace qora::collector
