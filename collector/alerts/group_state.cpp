#include "alerts/group_state.h"

#include "events/release_version.h"

namespace qora::collector {

std::string_view GroupStateName(GroupStateKind kind) {
  switch (kind) {
    case GroupStateKind::Unresolved:
      return "unresolved";
    case GroupStateKind::Resolved:
      return "resolved";
    case GroupStateKind::Ignored:
      return "ignored";
  }
  return "unresolved";
}

std::optional<GroupStateKind> ParseGroupStateName(std::string_view name) {
  for (GroupStateKind kind : {GroupStateKind::Unresolved, GroupStateKind::Resolved, GroupStateKind::Ignored}) {
    if (name == GroupStateName(kind)) return kind;
  }
  return std::nullopt;
}

bool GroupState::operator==(const GroupState& other) const {
  return kind == other.kind && resolvedIn == other.resolvedIn && releaseNamed == other.releaseNamed &&
         regressedIn == other.regressedIn;
}

GroupState ApplyStateChange(const StateChange& change, const std::optional<std::string>& newestReleaseSeen) {
  GroupState state;
  state.kind = change.kind;
  if (change.kind != GroupStateKind::Resolved) return state;
  if (change.release && IsDottedVersion(*change.release)) {
    state.resolvedIn = *change.release;
    state.releaseNamed = true;
  } else if (newestReleaseSeen && IsDottedVersion(*newestReleaseSeen)) {
    state.resolvedIn = *newestReleaseSeen;
  }
  return state;
}

DumpDecision DecideOnDump(const GroupState& state, std::string_view dumpRelease) {
  DumpDecision decision{state, false};
  if (state.kind != GroupStateKind::Resolved || !IsDottedVersion(dumpRelease)) return decision;
  // A release the store holds that is not a version (it never should) counts as none: reopening is the
  // side to err on, since a person can resolve again but cannot hear of a regression that was swallowed.
  const bool newer = !IsDottedVersion(state.resolvedIn) || VersionBefore(state.resolvedIn, dumpRelease);
  if (!newer) return decision;
  decision.state = GroupState{};
  decision.state.regressedIn = std::string(dumpRelease);
  decision.regressed = true;
  return decision;
}

}  // namespace qora::collector
