#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "alerts/group_state.h"
#include "crash/crash_analysis.h"
#include "store/dump_budget.h"
#include "store/dump_directory.h"
#include "store/group_state_store.h"
#include "store/release_groups.h"
#include "store/sql_session.h"

namespace qora::collector {

// One upload as received, its dump's bytes with it.
struct CrashReceipt {
  int64_t receivedAtMs = 0;
  std::string peer;
  std::string cid;
  std::string csid;
  std::string product;
  std::string version;  // the release the client named, or empty
  std::string_view dump;
  // Told once the dump's file is written, or could not be, before its row is: from then on the disk's
  // own free space counts the file, and room held for it elsewhere would count it twice. May be empty.
  std::function<void()> fileWritten = nullptr;
};

struct StoredCrash {
  int64_t id = 0;
  int64_t receivedAtMs = 0;
  std::string peer;
  std::string cid;
  std::string csid;
  std::string product;
  std::string version;
  int64_t dumpBytes = 0;
  bool readable = false;
  std::string problem;
  std::vector<std::string> frames;
  std::string os;
  std::string cpu;
  int64_t dumpDroppedAtMs = 0;  // when its file went (a bound on the dump files); 0 while kept
  std::string stack;  // JSON: the unwound and symbolicated frames; empty before the dump is analysed
};

struct ReleaseCount {
  std::string release;  // empty when the upload named none
  int64_t dumps = 0;
};

struct CrashGroup {
  std::string signatureId;
  std::string signature;
  std::string module;
  std::string moduleVersion;
  uint32_t code = 0;
  int64_t dumps = 0;
  int64_t clients = 0;  // distinct non-empty client ids
  int64_t firstAtMs = 0;
  int64_t lastAtMs = 0;
  std::vector<ReleaseCount> releases;  // most dumps first
  std::string function;  // the crashing function of a symbolicated group; empty for a group by offset
  GroupState state;
};

struct CrashCursor {
  int64_t receivedAtMs = 0;
  int64_t id = 0;
};
struct CrashPage {
  std::vector<StoredCrash> crashes;  // newest first
  std::optional<CrashCursor> next;
};

// No room for a dump within its bounds, even after the oldest files went: the rest of the room is
// reserved by uploads still being written. The sender keeps its dump and tries again later.
struct DumpsFullError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct DumpStats {
  uint64_t keptBytes = 0;
  uint64_t keptUnreadableBytes = 0;
  uint64_t reservedBytes = 0;
  uint64_t quotaBytes = 0;
  uint64_t unreadableShareBytes = 0;
  uint64_t droppedFiles = 0;  // files dropped since the start (the quota, retention, the group cap)
  uint64_t refusedFull = 0;   // uploads refused for want of room within the quota
};

// Stores uploaded dumps: the file first (synced), then in one transaction its row and its group's
// counts. Only when both are durable does Store return; when the database refuses, the file is
// removed again and the error thrown. Safe to call from several threads: the room a file needs is
// reserved before it is written, and the rows are written one upload at a time.
//
// The files stay within `limits`. When a new one would pass the quota (or the unreadable dumps'
// share), the oldest files go first; each group keeps only its newest perGroup files; files older
// than retainDays go (checked once a minute). A file that goes leaves its row
// and counts, marked with the time it went. When no eviction can make room, Store throws
// DumpsFullError.
class CrashWriter {
 public:
  CrashWriter(std::unique_ptr<SqlSession> session, DumpDirectory& dumps, const DumpLimits& limits = {});
  ~CrashWriter();

  // The id of the crash's row, and the analysis it was stored with.
  struct Stored {
    int64_t id = 0;
    CrashAnalysis analysis;
    DumpGroupEffect group;  // what the dump did to its group's state; not decided when left to the worker
  };
  // With analysedLater, a readable dump's group state and alerts are left to the crash worker, which
  // decides them where its analysis lands the dump (a newer build's dump of a known crash has an offset
  // group of its own at intake, and belongs in the function group); otherwise they are decided now.
  Stored Store(const CrashReceipt& receipt, bool analysedLater = false);
  // Drops the files older than the retention window; the clock is a parameter for the tests.
  void DropExpired(int64_t nowMs);

  DumpStats Stats() const;

  // A person's change of a group's state, with its history row: the new state, or nothing when there
  // is no such group.
  std::optional<GroupState> ChangeState(const std::string& signatureId, const StateChange& change, int64_t atMs);

 private:
  void MakeRoom(uint64_t bytes, bool readable);
  void DropFiles(const std::vector<KeptDump>& files, int64_t nowMs);
  std::vector<KeptDump> Kept(Query query, const std::vector<SqlValue>& parameters);
  void DropSurplusOf(const std::string& signatureId, int64_t nowMs);
  void SweepLoop();

  mutable std::mutex mutex_;
  std::unique_ptr<SqlSession> session_;
  DumpDirectory& dumps_;
  DumpBudget budget_;
  uint64_t droppedFiles_ = 0;
  uint64_t refusedFull_ = 0;
  std::condition_variable stop_;
  bool stopping_ = false;
  std::thread sweeper_;  // only with a retention window
};

// Records an analysed dump whose file is already durable: its row and its group's counts, inside the
// caller's write transaction. Returns the row's id. CrashWriter::Store is the one caller in the
// service; the benchmark fills a database through it. groupPending marks the dump's group state as left
// to the crash worker (CrashJobs::Record).
int64_t RecordCrash(SqlSession& session, const CrashReceipt& receipt, const CrashAnalysis& analysis,
                    const std::string& dumpFile, bool groupPending = false);

// What the crash pages read: groups from their own table (a row each), a group's dumps a page at a
// time. Failures throw StoreError.
class CrashReader {
 public:
  using SessionFactory = std::function<std::unique_ptr<SqlSession>()>;
  CrashReader(SessionFactory open, const DumpDirectory& dumps);

  // The groups with the most dumps, most first, with their releases: of every state, or of one.
  std::vector<CrashGroup> Groups(int64_t limit, std::optional<GroupStateKind> state = std::nullopt);
  std::vector<GroupHistoryEntry> History(const std::string& signatureId, int64_t limit);
  std::map<std::string, int64_t> GroupsByState();
  // The newest dotted release any run or dump named, of all the store holds; nothing when none did.
  std::optional<std::string> NewestRelease();
  // The groups new and regressed in each of these releases (see ReadReleaseGroups), `listed` named
  // per release.
  ReleaseGroupsRead GroupsOfReleases(const std::vector<std::string>& releases, size_t listed);
  std::optional<CrashGroup> Group(const std::string& signatureId);
  // The group whose dumps all moved to another: that one's id.
  std::optional<std::string> MovedTo(const std::string& signatureId);
  CrashPage CrashesOf(const std::string& signatureId, int64_t limit,
                      const std::optional<CrashCursor>& before = std::nullopt);
  // One crash's raw dump, or why there is none.
  struct DumpFetch {
    enum class State { NoSuchCrash, FileGone, Here } state = State::NoSuchCrash;
    std::string bytes;
    int64_t droppedAtMs = 0;  // when a bound dropped the file; 0 when it went some other way
  };
  DumpFetch Fetch(int64_t id);
  // The raw dump of one crash; nothing when there is no such crash or its file is gone.
  std::optional<std::string> Dump(int64_t id);

 private:
  SqlSession& Session();

  std::mutex mutex_;
  SessionFactory open_;
  std::unique_ptr<SqlSession> session_;
  const DumpDirectory& dumps_;
};

}  // namespace qora::collector
