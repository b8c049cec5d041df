#include "store/group_state_store.h"

#include "events/release_version.h"

namespace qora::collector {
namespace {

// Releases read to find the newest one: more than any real product ships.
constexpr int64_t kMostKnownReleases = 100000;

}  // namespace

std::optional<std::string> NewestReleaseSeen(SqlSession& session) {
  const SqlResult rows = session.Run(Query::KnownReleases, {kMostKnownReleases});
  std::optional<std::string> newest;
  for (size_t r = 0; r < rows.size(); ++r) {
    const std::string release = rows.Text(r, 0);
    if (!IsDottedVersion(release)) continue;
    if (!newest || VersionBefore(*newest, release)) newest = release;
  }
  return newest;
}

namespace {

void Store(SqlSession& session, const std::string& signatureId, const GroupState& state) {
  session.Run(Query::SetGroupState, {signatureId, std::string(GroupStateName(state.kind)), state.resolvedIn,
                                     int64_t{state.releaseNamed ? 1 : 0}, state.regressedIn});
}

}  // namespace

GroupState GroupStateOfRow(const SqlResult& rows, size_t row, size_t column) {
  GroupState state;
  state.kind = ParseGroupStateName(rows.Text(row, column)).value_or(GroupStateKind::Unresolved);
  state.resolvedIn = rows.Text(row, column + 1);
  state.releaseNamed = rows.Int(row, column + 2) != 0;
  state.regressedIn = rows.Text(row, column + 3);
  return state;
}

DumpGroupEffect RecordDumpInGroupState(SqlSession& session, const std::string& signatureId,
                                       const std::string& release, int64_t atMs, int64_t crashId, bool again) {
  DumpGroupEffect effect;
  const SqlResult rows = session.Run(Query::GroupStateOf, {signatureId});
  if (rows.empty()) return effect;
  const GroupState before = GroupStateOfRow(rows, 0, 0);
  effect.decided = true;
  effect.signatureId = signatureId;
  effect.release = release;
  effect.dumps = rows.Int(0, 4);
  effect.newGroup = !again && rows.Int(0, 5) == 0;
  effect.title = rows.Text(0, 6).empty() ? rows.Text(0, 7) : rows.Text(0, 6);
  if (effect.newGroup) session.Run(Query::AnnounceCrashGroup, {signatureId});
  const DumpDecision decision = DecideOnDump(before, release);
  effect.state = decision.state;
  effect.regressed = decision.regressed;
  if (decision.regressed) {
    effect.resolvedIn = before.resolvedIn;
    Store(session, signatureId, decision.state);
    session.Run(Query::AddGroupHistory, {signatureId, atMs, std::string(GroupStateName(before.kind)),
                                         std::string(GroupStateName(decision.state.kind)), release,
                                         "dump " + std::to_string(crashId)});
  }
  return effect;
}

void CarryGroupState(SqlSession& session, const std::string& from, const std::string& to, bool toCreated,
                     bool fromEmptied, int64_t atMs) {
  if (!toCreated && !fromEmptied) return;  // both groups stay as they are
  const SqlResult fromRows = session.Run(Query::GroupStateOf, {from});
  const SqlResult toRows = session.Run(Query::GroupStateOf, {to});
  if (fromRows.empty() || toRows.empty()) return;
  const GroupState fromState = GroupStateOfRow(fromRows, 0, 0);
  const GroupState before = GroupStateOfRow(toRows, 0, 0);
  GroupState after = before;
  // A group made by this move has no state of its own yet: what the team set on the old one holds.
  if (toCreated && !(fromState == GroupState{})) {
    after = fromState;
    Store(session, to, after);
  }
  const bool carried = fromEmptied && !session.Run(Query::GroupHasHistory, {from}).empty();
  if (carried) session.Run(Query::MoveGroupHistory, {from, to});
  if (carried || !(after == before)) {
    session.Run(Query::AddGroupHistory, {to, atMs, std::string(GroupStateName(before.kind)),
                                         std::string(GroupStateName(after.kind)), after.resolvedIn,
                                         "merged " + from});
  }
}

std::optional<GroupState> ChangeGroupState(SqlSession& session, const std::string& signatureId,
                                           const StateChange& change, int64_t atMs) {
  const SqlResult rows = session.Run(Query::GroupStateOf, {signatureId});
  if (rows.empty()) return std::nullopt;
  const GroupState before = GroupStateOfRow(rows, 0, 0);
  const std::optional<std::string> newest =
      change.kind == GroupStateKind::Resolved && !change.release ? NewestReleaseSeen(session) : std::nullopt;
  const GroupState after = ApplyStateChange(change, newest);
  Store(session, signatureId, after);
  session.Run(Query::AddGroupHistory, {signatureId, atMs, std::string(GroupStateName(before.kind)),
                                       std::string(GroupStateName(after.kind)), after.resolvedIn,
                                       std::string("person")});
  return after;
}

std::vector<GroupHistoryEntry> ReadGroupHistory(SqlSession& session, const std::string& signatureId, int64_t limit) {
  const SqlResult rows = session.Run(Query::GroupHistory, {signatureId, limit});
  std::vector<GroupHistoryEntry> entries;
  for (size_t r = 0; r < rows.size(); ++r) {
    entries.push_back({rows.Int(r, 0), rows.Text(r, 1), rows.Text(r, 2), rows.Text(r, 3), rows.Text(r, 4)});
  }
  return entries;
}

std::map<std::string, int64_t> CountGroupsByState(SqlSession& session) {
  std::map<std::string, int64_t> counts;
  for (GroupStateKind kind : {GroupStateKind::Unresolved, GroupStateKind::Resolved, GroupStateKind::Ignored}) {
    counts[std::string(GroupStateName(kind))] = 0;
  }
  const SqlResult rows = session.Run(Query::GroupsByState, {});
  for (size_t r = 0; r < rows.size(); ++r) {
    const auto kind = ParseGroupStateName(rows.Text(r, 0));
    if (kind) counts[std::string(GroupStateName(*kind))] += rows.Int(r, 1);
  }
  return counts;
}

}  // namespace qora::collector
