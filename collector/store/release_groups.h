#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "store/sql_session.h"

namespace qora::collector {

// A crash group as a release's row names it.
struct ReleaseGroup {
  std::string signatureId;
  std::string signature;
  std::string function;  // empty for a group by offset
  int64_t dumps = 0;     // its dumps that named the release
};

struct ReleaseGroupList {
  int64_t count = 0;
  std::vector<ReleaseGroup> listed;  // the first few, most dumps from the release first
};

struct GroupsOfRelease {
  ReleaseGroupList introduced;  // new in the release
  ReleaseGroupList regressed;   // reopened by a dump of the release
};

struct ReleaseGroupsRead {
  std::map<std::string, GroupsOfRelease> byRelease;  // every release asked for, zero counts included
  // False when a bound on the rows read left some groups uncounted (counts are then lower bounds).
  bool complete = true;
};

// Rows read at most by one ReadReleaseGroups, for each of its two reads; far more than the groups
// the newest releases of a real product have.
inline constexpr int64_t kMostReleaseGroupRows = 100000;

// For each release asked for (dotted versions, at most a few dozen):
//  - the groups new in it: those whose oldest release by version order (of all the dotted releases
//    their dumps named, shown or not) is this one. A group first seen in 3.1.0.10 and only later in
//    3.1.0.9 is new in 3.1.0.9: old clients crashing with it say the bug was already there. Only
//    announced groups count, as for the new-group alert: a group that only holds dumps on their way
//    to another (waiting for their analysis) is none.
//  - the groups regressed in it: those a dump of the release reopened after they were resolved, as
//    the history of their state records it.
// The cost grows with the groups of those releases, not with the dumps nor with older groups: the
// groups are found by crash_group_releases' index on the release, then only their own rows are read,
// and the history by its index on the release. `listed` bounds the groups named per release.
// Runs inside the caller's read transaction.
ReleaseGroupsRead ReadReleaseGroups(SqlSession& session, const std::vector<std::string>& releases, size_t listed,
                                    int64_t mostRows = kMostReleaseGroupRows);

}  // namespace qora::collector
