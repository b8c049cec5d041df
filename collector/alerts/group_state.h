#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qora::collector {

// Where a team stands with a crash group. New groups start unresolved.
enum class GroupStateKind { Unresolved, Resolved, Ignored };

std::string_view GroupStateName(GroupStateKind kind);                      // "unresolved", "resolved", "ignored"
std::optional<GroupStateKind> ParseGroupStateName(std::string_view name);  // exactly those names

// A group's state as the store keeps it.
//
// A resolved group always carries the release it counts as fixed in, `resolvedIn`: the release the team
// named, or, when they named none, the newest release the collector had seen when they resolved it
// ("resolved in every release seen so far"). The rule keeps that release itself rather than asking for
// it at every dump, because "seen so far" means so far at the moment of resolving: a release first seen
// an hour later must reopen the group, and only the release fixed at resolve time can tell it apart.
// `releaseNamed` records which of the two it was, for the page and the history. `resolvedIn` is empty
// only when a group is resolved without a release before any release was seen; every dump with a
// release then reopens it.
//
// `regressedIn` is the release whose dump reopened a resolved group ("regressed in X"); it stays while
// the group is unresolved and is cleared by the next state change a person makes.
struct GroupState {
  GroupStateKind kind = GroupStateKind::Unresolved;
  std::string resolvedIn;
  bool releaseNamed = false;
  std::string regressedIn;

  bool operator==(const GroupState& other) const;
};

// What a person asked for: the new state and, for `resolved`, optionally the release of the fix.
struct StateChange {
  GroupStateKind kind = GroupStateKind::Unresolved;
  std::optional<std::string> release;  // a dotted version; only with Resolved
};

// The state after a person's change. `newestReleaseSeen` is the newest dotted release the collector
// has seen in any run or dump (nullopt when none): it stands for the release when the change names none.
GroupState ApplyStateChange(const StateChange& change, const std::optional<std::string>& newestReleaseSeen);

struct DumpDecision {
  GroupState state;
  bool regressed = false;  // the dump reopened a resolved group: record it in the history and alert
};

// The state after a new dump of the group from `dumpRelease` (the version the upload named; anything
// but a dotted version counts as no release).
// - A resolved group reopens only for a release newer than the one it is resolved in: old clients keep
//   crashing until they update, and their dumps say nothing about the fix.
// - A dump without a release never reopens a group: nothing says it comes from a newer build.
// - Unresolved and ignored groups keep their state: ignoring is a person's decision that a dump does
//   not overrule.
DumpDecision DecideOnDump(const GroupState& state, std::string_view dumpRelease);

}  // namespace qora::collector
