#include "store/crash_jobs.h"

#include <algorithm>

#include "store/frame_lines.h"

namespace qora::collector {
namespace {

// Dumps queued again in one transaction when a module's symbols arrive.
constexpr int64_t kQueuePiece = 1000;

// The crash's row has already left `from`.
void LeaveGroup(SqlSession& session, const std::string& from, const std::string& to, const CrashJobs::Pending& pending) {
  const SqlResult left = session.Run(Query::DropFromCrashGroup, {from});
  session.Run(Query::DropFromCrashGroupRelease, {from, pending.version});
  session.Run(Query::DeleteEmptyCrashGroupReleases, {from});
  if (!pending.cid.empty() && !session.Run(Query::DropCrashGroupClient, {from, pending.cid}).empty()) {
    session.Run(Query::UncountCrashGroupClient, {from});
  }
  if (!left.empty() && left.Int(0, 0) <= 0) {
    session.Run(Query::DeleteCrashGroup, {from});
    session.Run(Query::RecordCrashGroupMove, {from, to});
    session.Run(Query::FollowCrashGroupMoves, {from, to});
  }
}

void JoinGroup(SqlSession& session, const CrashRegrouping& to, const CrashJobs::Pending& pending) {
  session.Run(Query::AddCrashGroup,
              {to.signatureId, to.signature, to.module, to.moduleVersion, int64_t{to.code}, pending.receivedAtMs});
  if (!to.function.empty()) session.Run(Query::SetCrashGroupFunction, {to.signatureId, to.function});
  if (!pending.cid.empty() && !session.Run(Query::AddCrashGroupClient, {to.signatureId, pending.cid}).empty()) {
    session.Run(Query::CountCrashGroupClient, {to.signatureId});
  }
  session.Run(Query::AddCrashGroupRelease, {to.signatureId, pending.version});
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

void CrashJobs::Record(int64_t crashId, const Claim& claim, const Pending& pending, const CrashRegrouping& regrouping) {
  std::lock_guard<std::mutex> lock(mutex_);
  SqlTransaction transaction(*session_, TransactionKind::Write);
  // The row as it is now: another collector may have moved it since it was loaded.
  const SqlResult now = session_->Run(Query::CrashToAnalyse, {crashId});
  if (!now.empty()) {
    Pending current = pending;
    current.signatureId = now.Text(0, 1);
    session_->Run(Query::SetCrashAnalysis,
                  {crashId, regrouping.signatureId, JoinLines(regrouping.frames), regrouping.stack});
    if (current.signatureId != regrouping.signatureId) {
      LeaveGroup(*session_, current.signatureId, regrouping.signatureId, current);
      JoinGroup(*session_, regrouping, current);
    }
  }
  session_->Run(Query::FinishCrashJob, {crashId, claim.leaseUntilMs});
  transaction.Commit();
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
