#include "store/crash_store.h"

#include <chrono>
#include <climits>
#include <iostream>
#include <map>

#include "events/utf8_text.h"
#include "store/frame_lines.h"
#include "store/store_error.h"

namespace qora::collector {
namespace {

CrashGroup GroupOfRow(const SqlResult& rows, size_t r) {
  CrashGroup group;
  group.signatureId = rows.Text(r, 0);
  group.signature = rows.Text(r, 1);
  group.module = rows.Text(r, 2);
  group.moduleVersion = rows.Text(r, 3);
  group.code = static_cast<uint32_t>(rows.Int(r, 4));
  group.dumps = rows.Int(r, 5);
  group.clients = rows.Int(r, 6);
  group.firstAtMs = rows.Int(r, 7);
  group.lastAtMs = rows.Int(r, 8);
  group.function = rows.Text(r, 9);
  group.state = GroupStateOfRow(rows, r, 10);
  return group;
}

// Files looked at per query when making room; a dump is at most a few MiB, so one round is the rule.
constexpr int64_t kFilesPerRound = 256;
constexpr int kMostRounds = 64;
constexpr int64_t kSweepEveryMs = 60000;
constexpr int64_t kDayMs = 86400000;

int64_t NowUtcMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

int64_t RecordCrash(SqlSession& session, const CrashReceipt& receipt, const CrashAnalysis& analysis,
                    const std::string& dumpFile, bool groupPending) {
  const SqlResult row = session.Run(
      Query::InsertCrash,
      {receipt.receivedAtMs, ToValidUtf8(receipt.peer), receipt.cid, receipt.csid, ToValidUtf8(receipt.product),
       receipt.version, dumpFile, static_cast<int64_t>(receipt.dump.size()), int64_t{analysis.readable ? 1 : 0},
       analysis.problem, analysis.signatureId, JoinLines(analysis.frames), analysis.os, analysis.cpu,
       int64_t{groupPending ? 1 : 0}});
  session.Run(Query::AddCrashGroup, {analysis.signatureId, analysis.signature, analysis.module, analysis.moduleVersion,
                                     int64_t{analysis.code}, receipt.receivedAtMs});
  if (!receipt.cid.empty() && !session.Run(Query::AddCrashGroupClient, {analysis.signatureId, receipt.cid}).empty()) {
    session.Run(Query::CountCrashGroupClient, {analysis.signatureId});
  }
  session.Run(Query::AddCrashGroupRelease, {analysis.signatureId, receipt.version});
  const int64_t id = row.Int(0, 0);
  if (analysis.readable) {
    for (const std::string& moduleId : analysis.moduleIds) session.Run(Query::InsertCrashModule, {moduleId, id});
    // The frames are named after the upload is answered, by whichever collector claims this first.
    session.Run(Query::InsertCrashJob, {id});
  }
  return id;
}

CrashWriter::CrashWriter(std::unique_ptr<SqlSession> session, DumpDirectory& dumps, const DumpLimits& limits)
    : session_(std::move(session)), dumps_(dumps), budget_(limits) {
  {
    SqlTransaction transaction(*session_, TransactionKind::Read);
    const SqlResult totals = session_->Run(Query::KeptDumpTotals, {});
    transaction.Commit();
    budget_.Start(static_cast<uint64_t>(totals.Int(0, 0)), static_cast<uint64_t>(totals.Int(0, 1)));
  }
  if (limits.retainDays) {
    // An idle collector lets its old files go too, not only one that keeps receiving uploads.
    sweeper_ = std::thread([this] { SweepLoop(); });
  }
}

CrashWriter::~CrashWriter() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  stop_.notify_all();
  if (sweeper_.joinable()) sweeper_.join();
}

void CrashWriter::SweepLoop() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!stopping_) {
    lock.unlock();
    try {
      DropExpired(NowUtcMs());
    } catch (const std::exception& error) {
      std::cerr << "qora-collector: old dump files could not be dropped yet: " << error.what() << std::endl;
    }
    lock.lock();
    stop_.wait_for(lock, std::chrono::milliseconds(kSweepEveryMs), [this] { return stopping_; });
  }
}

std::vector<KeptDump> CrashWriter::Kept(Query query, const std::vector<SqlValue>& parameters) {
  SqlTransaction transaction(*session_, TransactionKind::Read);
  const SqlResult rows = session_->Run(query, parameters);
  transaction.Commit();
  std::vector<KeptDump> files;
  for (size_t r = 0; r < rows.size(); ++r) {
    files.push_back(KeptDump{rows.Int(r, 0), rows.Text(r, 1), static_cast<uint64_t>(rows.Int(r, 2)),
                             rows.Int(r, 3) != 0});
  }
  return files;
}

// The files go first, then their rows say so: a crash in between leaves a row that still counts a
// file that is gone (room is under-used until that row is evicted again), never a file nothing counts.
void CrashWriter::DropFiles(const std::vector<KeptDump>& files, int64_t nowMs) {
  if (files.empty()) return;
  for (const KeptDump& file : files) dumps_.Remove(file.file);
  SqlTransaction transaction(*session_, TransactionKind::Write);
  for (const KeptDump& file : files) session_->Run(Query::DropDumpFile, {file.id, std::max<int64_t>(nowMs, 1)});
  transaction.Commit();
  for (const KeptDump& file : files) budget_.Dropped(file.bytes, file.readable);
  droppedFiles_ += files.size();
}

void CrashWriter::MakeRoom(uint64_t bytes, bool readable) {
  for (int round = 0; round < kMostRounds; ++round) {
    const DumpBudget::Shortfall shortfall = budget_.ShortfallFor(bytes, readable);
    if (!shortfall.fits) break;
    if (shortfall.any == 0 && shortfall.unreadable == 0) return;
    const bool ofUnreadable = shortfall.unreadable > 0;
    std::vector<KeptDump> oldest =
        ofUnreadable ? Kept(Query::OldestKeptDumpsOfGroup, {std::string(kUnreadableGroup), kFilesPerRound})
                     : Kept(Query::OldestKeptDumps, {kFilesPerRound});
    if (oldest.empty()) break;
    oldest.resize(OldestCovering(oldest, ofUnreadable ? shortfall.unreadable : shortfall.any));
    DropFiles(oldest, NowUtcMs());
  }
  ++refusedFull_;
  throw DumpsFullError("no room for the dump within --dump-quota");
}

void CrashWriter::DropSurplusOf(const std::string& signatureId, int64_t nowMs) {
  const int64_t keep = budget_.limits().perGroup;
  DropFiles(Kept(Query::SurplusDumpsOfGroup, {signatureId, keep, kFilesPerRound}), nowMs);
}

void CrashWriter::DropExpired(int64_t nowMs) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!budget_.limits().retainDays) return;
  const int64_t before = nowMs - int64_t{*budget_.limits().retainDays} * kDayMs;
  for (int round = 0; round < kMostRounds; ++round) {
    const std::vector<KeptDump> old = Kept(Query::KeptDumpsBefore, {before, kFilesPerRound});
    DropFiles(old, nowMs);
    if (static_cast<int64_t>(old.size()) < kFilesPerRound) return;
  }
}

CrashWriter::Stored CrashWriter::Store(const CrashReceipt& receipt, bool analysedLater) {
  Stored stored;
  stored.analysis = AnalyzeCrashDump(receipt.dump);
  const CrashAnalysis& analysis = stored.analysis;
  // Only a dump the worker can read waits for it; an unreadable one is decided in its group now.
  const bool pending = analysedLater && analysis.readable;
  const uint64_t bytes = receipt.dump.size();
  const bool readable = analysis.readable;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    MakeRoom(bytes, readable);
    budget_.Reserve(bytes, readable);
  }
  std::string file;
  try {
    file = dumps_.Write(receipt.dump, receipt.receivedAtMs);
  } catch (...) {
    if (receipt.fileWritten) receipt.fileWritten();
    std::lock_guard<std::mutex> lock(mutex_);
    budget_.Release(bytes, readable);
    throw;
  }
  if (receipt.fileWritten) receipt.fileWritten();
  std::lock_guard<std::mutex> lock(mutex_);
  try {
    SqlTransaction transaction(*session_, TransactionKind::Write);
    stored.id = RecordCrash(*session_, receipt, analysis, file, pending);
    // In the dump's own transaction, so that a regression is never lost nor recorded without its dump.
    if (!pending) {
      stored.group =
          RecordDumpInGroupState(*session_, analysis.signatureId, receipt.version, receipt.receivedAtMs, stored.id);
    }
    transaction.Commit();
  } catch (...) {
    dumps_.Remove(file);
    budget_.Release(bytes, readable);
    throw;
  }
  budget_.Kept(bytes, readable);
  try {
    DropSurplusOf(analysis.signatureId, NowUtcMs());
  } catch (const std::exception& error) {
    // The dump is stored; its group's older files go with the next upload to it.
    std::cerr << "qora-collector: the older dump files of a group could not be dropped yet: " << error.what()
              << std::endl;
  }
  return stored;
}

DumpStats CrashWriter::Stats() const {
  std::lock_guard<std::mutex> lock(mutex_);
  DumpStats stats;
  stats.keptBytes = budget_.keptBytes();
  stats.keptUnreadableBytes = budget_.keptUnreadableBytes();
  stats.reservedBytes = budget_.reservedBytes();
  stats.quotaBytes = budget_.limits().quotaBytes;
  stats.unreadableShareBytes = budget_.limits().unreadableBytes;
  stats.droppedFiles = droppedFiles_;
  stats.refusedFull = refusedFull_;
  return stats;
}

CrashReader::CrashReader(SessionFactory open, const DumpDirectory& dumps) : open_(std::move(open)), dumps_(dumps) {}

SqlSession& CrashReader::Session() {
  if (!session_) session_ = open_();
  return *session_;
}

std::optional<GroupState> CrashWriter::ChangeState(const std::string& signatureId, const StateChange& change,
                                                   int64_t atMs) {
  std::lock_guard<std::mutex> lock(mutex_);
  SqlTransaction transaction(*session_, TransactionKind::Write);
  const std::optional<GroupState> state = ChangeGroupState(*session_, signatureId, change, atMs);
  transaction.Commit();
  return state;
}

std::vector<GroupHistoryEntry> CrashReader::History(const std::string& signatureId, int64_t limit) {
  std::lock_guard<std::mutex> lock(mutex_);
  SqlTransaction transaction(Session(), TransactionKind::Read);
  std::vector<GroupHistoryEntry> history = ReadGroupHistory(Session(), signatureId, limit);
  transaction.Commit();
  return history;
}

std::map<std::string, int64_t> CrashReader::GroupsByState() {
  std::lock_guard<std::mutex> lock(mutex_);
  SqlTransaction transaction(Session(), TransactionKind::Read);
  std::map<std::string, int64_t> counts = CountGroupsByState(Session());
  transaction.Commit();
  return counts;
}

ReleaseGroupsRead CrashReader::GroupsOfReleases(const std::vector<std::string>& releases, size_t listed) {
  std::lock_guard<std::mutex> lock(mutex_);
  SqlTransaction transaction(Session(), TransactionKind::Read);
  ReleaseGroupsRead read = ReadReleaseGroups(Session(), releases, listed);
  transaction.Commit();
  return read;
}

std::optional<std::string> CrashReader::NewestRelease() {
  std::lock_guard<std::mutex> lock(mutex_);
  SqlTransaction transaction(Session(), TransactionKind::Read);
  std::optional<std::string> newest = NewestReleaseSeen(Session());
  transaction.Commit();
  return newest;
}

std::vector<CrashGroup> CrashReader::Groups(int64_t limit, std::optional<GroupStateKind> state) {
  std::lock_guard<std::mutex> lock(mutex_);
  SqlTransaction transaction(Session(), TransactionKind::Read);
  const std::string stateName = state ? std::string(GroupStateName(*state)) : std::string();
  const SqlResult rows = state ? Session().Run(Query::CrashGroupsInState, {limit, stateName})
                               : Session().Run(Query::CrashGroups, {limit});
  std::vector<CrashGroup> groups;
  std::map<std::string, size_t> index;
  for (size_t r = 0; r < rows.size(); ++r) {
    groups.push_back(GroupOfRow(rows, r));
    index[groups.back().signatureId] = r;
  }
  const SqlResult releases = state ? Session().Run(Query::CrashGroupReleasesInState, {limit, stateName})
                                   : Session().Run(Query::CrashGroupReleases, {limit});
  for (size_t r = 0; r < releases.size(); ++r) {
    const auto at = index.find(releases.Text(r, 0));
    if (at != index.end()) groups[at->second].releases.push_back({releases.Text(r, 1), releases.Int(r, 2)});
  }
  transaction.Commit();
  return groups;
}

std::optional<CrashGroup> CrashReader::Group(const std::string& signatureId) {
  std::lock_guard<std::mutex> lock(mutex_);
  SqlTransaction transaction(Session(), TransactionKind::Read);
  const SqlResult rows = Session().Run(Query::CrashGroup, {signatureId});
  if (rows.empty()) return std::nullopt;
  CrashGroup group = GroupOfRow(rows, 0);
  const SqlResult releases = Session().Run(Query::ReleasesOfCrashGroup, {signatureId});
  for (size_t r = 0; r < releases.size(); ++r) group.releases.push_back({releases.Text(r, 1), releases.Int(r, 2)});
  transaction.Commit();
  return group;
}

std::optional<std::string> CrashReader::MovedTo(const std::string& signatureId) {
  std::lock_guard<std::mutex> lock(mutex_);
  SqlTransaction transaction(Session(), TransactionKind::Read);
  const SqlResult rows = Session().Run(Query::CrashGroupMovedTo, {signatureId});
  transaction.Commit();
  if (rows.empty()) return std::nullopt;
  return rows.Text(0, 0);
}

CrashPage CrashReader::CrashesOf(const std::string& signatureId, int64_t limit,
                                 const std::optional<CrashCursor>& before) {
  std::lock_guard<std::mutex> lock(mutex_);
  SqlTransaction transaction(Session(), TransactionKind::Read);
  const CrashCursor from = before.value_or(CrashCursor{INT64_MAX, INT64_MAX});
  const SqlResult rows = Session().Run(Query::CrashesOfGroup, {signatureId, from.receivedAtMs, from.id, limit});
  transaction.Commit();
  CrashPage page;
  for (size_t r = 0; r < rows.size(); ++r) {
    StoredCrash crash;
    crash.id = rows.Int(r, 0);
    crash.receivedAtMs = rows.Int(r, 1);
    crash.peer = rows.Text(r, 2);
    crash.cid = rows.Text(r, 3);
    crash.csid = rows.Text(r, 4);
    crash.product = rows.Text(r, 5);
    crash.version = rows.Text(r, 6);
    crash.dumpBytes = rows.Int(r, 7);
    crash.readable = rows.Int(r, 8) != 0;
    crash.problem = rows.Text(r, 9);
    crash.frames = SplitLines(rows.Text(r, 10));
    crash.os = rows.Text(r, 11);
    crash.cpu = rows.Text(r, 12);
    crash.dumpDroppedAtMs = rows.Int(r, 13);
    crash.stack = rows.Text(r, 14);
    page.crashes.push_back(std::move(crash));
  }
  if (static_cast<int64_t>(page.crashes.size()) == limit && !page.crashes.empty()) {
    page.next = CrashCursor{page.crashes.back().receivedAtMs, page.crashes.back().id};
  }
  return page;
}

CrashReader::DumpFetch CrashReader::Fetch(int64_t id) {
  DumpFetch fetch;
  std::string file;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    SqlTransaction transaction(Session(), TransactionKind::Read);
    const SqlResult rows = Session().Run(Query::CrashDumpFile, {id});
    transaction.Commit();
    if (rows.empty()) return fetch;
    file = rows.Text(0, 0);
    fetch.droppedAtMs = rows.Int(0, 2);
  }
  fetch.state = DumpFetch::State::FileGone;
  if (fetch.droppedAtMs != 0) return fetch;
  std::optional<std::string> bytes = dumps_.Read(file);
  if (!bytes) return fetch;
  fetch.state = DumpFetch::State::Here;
  fetch.bytes = std::move(*bytes);
  return fetch;
}

std::optional<std::string> CrashReader::Dump(int64_t id) {
  DumpFetch fetch = Fetch(id);
  if (fetch.state != DumpFetch::State::Here) return std::nullopt;
  return std::move(fetch.bytes);
}

}  // namespace qora::collector
