#include "store/crash_jobs.h"

#include <algorithm>

#include "store/frame_lines.h"

namespace qora::collector {
namespace {

// Dumps queued again in one transaction when a module's symbols arrive.
constexpr int64_t kQueuePiece = 1000;

// The crash's row has already left `from`. Whether `from` is left empty, and so removed.
bool LeaveGroup(SqlSession& session, const std::string& from, const std::string& to, bool toCreated,
                const CrashJobs::Pending& pending, int64_t nowMs) {
  const SqlResult left = session.Run(Query::DropFromCrashGroup, {from});
  session.Run(Query::DropFromCrashGroupRelease, {from, pending.version});
  session.Run(Query::DeleteEmptyCrashGroupReleases, {from});
  if (!pending.cid.empty() && !session.Run(Query::DropCrashGroupClient, {from, pending.cid}).empty()) {
    session.Run(Query::UncountCrashGroupClient, {from});
  }
  const bool emptied = !left.empty() && left.Int(0, 0) <= 0;
  CarryGroupState(session, from, to, toCreated, emptied, nowMs);
  if (emptied) {
    session.Run(Query::DeleteCrashGroup, {from});
    session.Run(Query::RecordCrashGroupMove, {from, to});
    session.Run(Query::FollowCrashGroupMoves, {from, to});
  }
  return emptied;
}

// Whether the dump made the group.
bool JoinGroup(SqlSession& session, const CrashRegrouping& to, const CrashJobs::Pending& pending) {
  const SqlResult counted = session.Run(
      Query::AddCrashGroup,
      {to.signatureId, to.signature, to.module, to.moduleVersion, int64_t{to.code}, pending.receivedAtMs});
  if (!to.function.empty()) session.Run(Query::SetCrashGroupFunction, {to.signatureId, to.function});
  if (!pending.cid.empty() && !session.Run(Query::AddCrashGroupClient, {to.signatureId, pending.cid}).empty()) {
    session.Run(Query::CountCrashGroupClient, {to.signatureId});
  }
  session.Run(Query::AddCrashGroupRelease, {to.signatureId, pending.version});
  return !counted.empty() && counted.Int(0, 0) == 1;
}

}  // namespace

CrashJobs::CrashJobs(std::unique_ptr<SqlSession> session) : session_(std::move(session)) {}

CrashJobs::Claim CrashJobs::ClaimBatch(int64_t nowMs, int64_t leaseMs, int64_t limit) {
  std::lock_guard<std::mutex> lock(mutex_);
  Claim claim;
  claim.leaseUntilMs = nowMs + leaseMs;
  {
    SqlTransaction look(*session_, TransactionKind::Read);
    const bool waiting = !session_->Run(Query::CrashJobWaiting, {nowMs}).empty();
    look.Commit();
    if (!waiting) return claim;
  }
  SqlTransaction transaction(*session_, TransactionKind::Write);
  const SqlResult rows = session_->Run(Query::ClaimCrashJobs, {nowMs, claim.leaseUntilMs, limit});
  transaction.Commit();
  for (size_t r = 0; r < rows.size(); ++r) claim.crashIds.push_back(rows.Int(r, 0));
  return claim;
}

std::optional<CrashJobs::Pending> CrashJobs::Load(int64_t crashId) {
  std::lock_guard<std::mutex> lock(mutex_);
  SqlTransaction transaction(*session_, TransactionKind::Read);
  const SqlResult rows = session_->Run(Query::CrashToAnalyse, {crashId});
  transaction.Commit();
  if (rows.empty()) return std::nullopt;
  return Pending{rows.Text(0, 0), rows.Text(0, 1), rows.Text(0, 2), rows.Text(0, 3), rows.Int(0, 4)};
}

DumpGroupEffect CrashJobs::Record(int64_t crashId, const Claim& claim, const std::optional<CrashRegrouping>& regrouping,
                                  int64_t nowMs) {
  std::lock_guard<std::mutex> lock(mutex_);
  SqlTransaction transaction(*session_, TransactionKind::Write);
  DumpGroupEffect effect;
  // The row as it is now, locked: another collector may have moved it since it was loaded.
  const SqlResult now = session_->Run(Query::CrashToRecord, {crashId});
  if (!now.empty()) {
    const Pending current{now.Text(0, 0), now.Text(0, 1), now.Text(0, 2), now.Text(0, 3), now.Int(0, 4)};
    const bool undecided = now.Int(0, 5) != 0;
    std::string landed = current.signatureId;
    bool moved = false;
    bool made = false;
    if (regrouping) {
      session_->Run(Query::SetCrashAnalysis,
                    {crashId, regrouping->signatureId, JoinLines(regrouping->frames), regrouping->stack});
      if (current.signatureId != regrouping->signatureId) {
        made = JoinGroup(*session_, *regrouping, current);
        LeaveGroup(*session_, current.signatureId, regrouping->signatureId, made, current, nowMs);
        landed = regrouping->signatureId;
        moved = true;
      }
    }
    if (undecided) {
      session_->Run(Query::SettleCrashGroup, {crashId});
      effect = RecordDumpInGroupState(*session_, landed, current.version, nowMs, crashId);
    } else if (moved && !made) {
      // Decided before in the group it left: here only a reopened group is news.
      effect = RecordDumpInGroupState(*session_, landed, current.version, nowMs, crashId, true);
    } else if (moved) {
      // The group its old one became: that one was announced already.
      session_->Run(Query::AnnounceCrashGroup, {landed});
    }
  }
  session_->Run(Query::FinishCrashJob, {crashId, claim.leaseUntilMs});
  transaction.Commit();
  return effect;
}

void CrashJobs::Finish(int64_t crashId, const Claim& claim) {
  std::lock_guard<std::mutex> lock(mutex_);
  SqlTransaction transaction(*session_, TransactionKind::Write);
  session_->Run(Query::FinishCrashJob, {crashId, claim.leaseUntilMs});
  transaction.Commit();
}

void CrashJobs::QueueModule(const std::string& moduleId) {
  // Each piece is a write transaction of its own, a few milliseconds long, so that the events' writer
  // (SQLite has one writer at a time) gets its turn between pieces however many dumps the module has.
  // The workers may claim the first pieces while later ones are queued.
  int64_t after = -1;
  while (true) {
    std::lock_guard<std::mutex> lock(mutex_);
    SqlTransaction transaction(*session_, TransactionKind::Write);
    const SqlResult queued = session_->Run(Query::QueueCrashesOfModule, {moduleId, after, kQueuePiece});
    transaction.Commit();
    for (size_t r = 0; r < queued.size(); ++r) after = std::max(after, queued.Int(r, 0));
    if (static_cast<int64_t>(queued.size()) < kQueuePiece) return;
  }
}

}  // namespace qora::collector
