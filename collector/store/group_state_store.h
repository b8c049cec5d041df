#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "alerts/group_state.h"
#include "store/sql_session.h"

namespace qora::collector {

// What deciding a dump did to the group it landed in, for the alerts sent once it is committed. A dump
// is decided once: at intake, or, when the crash worker will analyse it, where its analysis lands it.
struct DumpGroupEffect {
  bool decided = false;     // false: nothing was decided now (the dump waits for the worker, or had been)
  std::string signatureId;  // the group it landed in
  std::string title;        // the group's function when symbols name one, else its signature text
  std::string release;      // the dump's
  int64_t dumps = 0;        // the group's dumps, this one counted
  bool newGroup = false;    // the group's first dump to be decided
  bool regressed = false;   // it reopened a resolved group
  std::string resolvedIn;   // with regressed: the release the group had been resolved in
  GroupState state;         // the state after the dump
};

// Decides a dump of the group (already counted in crash_groups), in the caller's write transaction,
// the one that stores the dump's row or its analysis: the group's first decided dump makes it new; a
// resolved group that a dump of a newer release reopens is marked regressed, with a history row whose
// cause names the crash. On PostgreSQL the group's row is locked first, so that collectors deciding on
// one group together find one new group and one regression between them. A dump decided before in
// another group (`again`) only applies the regression rule: it is no group's first.
DumpGroupEffect RecordDumpInGroupState(SqlSession& session, const std::string& signatureId,
                                       const std::string& release, int64_t atMs, int64_t crashId,
                                       bool again = false);

// The crash worker moved a dump from `from` into `to`, in the caller's write transaction. What a team
// said about `from` is kept: a group the move created (`toCreated`) takes the state of `from`, and
// when the move left `from` empty (it is then deleted), its history moves to `to`. Either is noted in
// the history of `to` with the cause "merged <from>". A `to` that was there keeps its own state.
void CarryGroupState(SqlSession& session, const std::string& from, const std::string& to, bool toCreated,
                     bool fromEmptied, int64_t atMs);

// A person's change of a group's state, in the caller's write transaction, with its history row. The
// new state, or nothing when there is no such group.
std::optional<GroupState> ChangeGroupState(SqlSession& session, const std::string& signatureId,
                                           const StateChange& change, int64_t atMs);

struct GroupHistoryEntry {
  int64_t atMs = 0;
  std::string oldState;
  std::string newState;
  std::string release;
  // "person"; "dump <crash id>" for a regression; "merged <group id>" for a group merged into this one
  std::string cause;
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
