#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "alerts/group_state.h"
#include "store/sql_session.h"

namespace qora::collector {

// What a dump did to its group's state, for the alerts sent once it is committed.
struct DumpGroupEffect {
  bool newGroup = false;   // the group's first dump
  bool regressed = false;  // it reopened a resolved group
  GroupState state;        // the state after the dump
};

// Applies a new dump of the group (already counted in crash_groups) to its state, in the caller's
// write transaction, the one that stores the dump's row: a resolved group that a dump of a newer
// release reopens is marked regressed, with a history row whose cause names the crash.
DumpGroupEffect RecordDumpInGroupState(SqlSession& session, const std::string& signatureId,
                                       const std::string& release, int64_t atMs, int64_t crashId);

// A person's change of a group's state, in the caller's write transaction, with its history row. The
// new state, or nothing when there is no such group.
std::optional<GroupState> ChangeGroupState(SqlSession& session, const std::string& signatureId,
                                           const StateChange& change, int64_t atMs);

struct GroupHistoryEntry {
  int64_t atMs = 0;
  std::string oldState;
  std::string newState;
  std::string release;
  std::string cause;  // "person", or "dump <crash id>" for a regression
};
// The newest `limit` changes of a group's state, newest first.
std::vector<GroupHistoryEntry> ReadGroupHistory(SqlSession& session, const std::string& signatureId, int64_t limit);

// The number of groups in each state (every state named, zero included).
std::map<std::string, int64_t> CountGroupsByState(SqlSession& session);

// The newest dotted release that any run or dump named, in the caller's transaction; nothing when none
// did.
std::optional<std::string> NewestReleaseSeen(SqlSession& session);

// A state as its row's four columns give it, from `column` on.
GroupState GroupStateOfRow(const SqlResult& rows, size_t row, size_t column);

}  // namespace qora::collector
