#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "store/group_state_store.h"
#include "store/sql_session.h"

namespace qora::collector {

// A dump's analysis, to be recorded: the group it belongs in now and its frames.
struct CrashRegrouping {
  std::string signatureId;
  std::string signature;
  std::string module;
  std::string moduleVersion;
  std::string function;  // empty for a group by offset
  uint32_t code = 0;
  std::vector<std::string> frames;
  std::string stack;  // JSON
};

// The database's queue of dumps to analyse. Any collector sharing the database may claim a batch: a
// claim is a lease until a time, so that the work of a collector that died is taken up again when its
// lease runs out. PostgreSQL claims with FOR UPDATE SKIP LOCKED, so that collectors claiming together
// take different dumps; on SQLite the write transaction serialises them. Failures throw StoreError.
// Safe to call from several threads (they take turns at the session).
class CrashJobs {
 public:
  explicit CrashJobs(std::unique_ptr<SqlSession> session);

  struct Claim {
    std::vector<int64_t> crashIds;
    int64_t leaseUntilMs = 0;  // names this claim: a job queued again meanwhile is not finished by it
  };
  Claim ClaimBatch(int64_t nowMs, int64_t leaseMs, int64_t limit);

  struct Pending {
    std::string dumpFile;
    std::string signatureId;
    std::string cid;
    std::string version;
    int64_t receivedAtMs = 0;
  };
  // Nothing when the crash is gone or unreadable.
  std::optional<Pending> Load(int64_t crashId);

  // Records the analysis (nothing: the dump could not be analysed) and finishes the job, in one
  // transaction. A dump that changes group leaves its old group's counts; an old group left empty is
  // removed, its id kept as a link to the new, and what a team said about it carried over
  // (CarryGroupState). A dump whose group was left to this analysis (stored with analysedLater) is
  // decided here, in the group it lands in: new group or regression, with its history row. A dump
  // analysed before that the analysis moves into a group which was there is decided again there (its
  // symbols came later and it may reopen a resolved group); one that makes a new group just renames
  // its old one. The effect says what to alert; nowMs is when, for the history.
  DumpGroupEffect Record(int64_t crashId, const Claim& claim, const std::optional<CrashRegrouping>& regrouping,
                         int64_t nowMs);
  // Finishes the job and nothing else: for a job whose crash has no row to record in.
  void Finish(int64_t crashId, const Claim& claim);

  // Queues again every dump one of whose modules has this code or debug id, a thousand dumps to a
  // transaction; returns nothing.
  void QueueModule(const std::string& moduleId);

 private:
  std::mutex mutex_;
  std::unique_ptr<SqlSession> session_;
};

}  // namespace qora::collector
