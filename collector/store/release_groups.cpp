#include "store/release_groups.h"

#include <nlohmann/json.hpp>

#include <algorithm>

#include "alerts/group_state.h"
#include "events/release_version.h"

namespace qora::collector {
namespace {

// Most dumps from the release first; the id keeps the order stable between reads.
void KeepFirst(ReleaseGroupList& list, size_t listed) {
  std::sort(list.listed.begin(), list.listed.end(), [](const ReleaseGroup& a, const ReleaseGroup& b) {
    return a.dumps != b.dumps ? a.dumps > b.dumps : a.signatureId < b.signatureId;
  });
  list.count = static_cast<int64_t>(list.listed.size());
  if (list.listed.size() > listed) list.listed.resize(listed);
}

// The rows to use of a read that asked for one row more than `mostRows`: none of a group whose rows
// the bound may have cut (each group's rows come together).
size_t UsableRows(const SqlResult& rows, int64_t mostRows, bool& complete) {
  if (static_cast<int64_t>(rows.size()) <= mostRows) return rows.size();
  complete = false;
  const std::string cut = rows.Text(rows.size() - 1, 0);
  size_t usable = rows.size() - 1;
  while (usable > 0 && rows.Text(usable - 1, 0) == cut) --usable;
  return usable;
}

void AddIntroduced(SqlSession& session, const std::string& asked, ReleaseGroupsRead& read, int64_t mostRows) {
  const SqlResult rows = session.Run(Query::ReleaseRowsOfGroupsIn, {asked, mostRows + 1});
  const size_t usable = UsableRows(rows, mostRows, read.complete);
  for (size_t r = 0; r < usable;) {
    const std::string group = rows.Text(r, 0);
    std::string oldest;
    int64_t dumps = 0;
    for (; r < usable && rows.Text(r, 0) == group; ++r) {
      const std::string release = rows.Text(r, 1);
      if (IsDottedVersion(release) && (oldest.empty() || VersionBefore(release, oldest))) {
        oldest = release;
        dumps = rows.Int(r, 2);
      }
    }
    const auto found = read.byRelease.find(oldest);
    if (found != read.byRelease.end()) found->second.introduced.listed.push_back({group, "", "", dumps});
  }
}

void AddRegressed(SqlSession& session, const std::string& asked, ReleaseGroupsRead& read, int64_t mostRows) {
  // A regression is a dump reopening a resolved group: its history row's cause is "dump <crash id>"
  // (a person's change says "person", a merge of groups "merged <id>").
  const SqlResult rows = session.Run(Query::RegressionsInReleases,
                                     {asked, mostRows + 1, std::string(GroupStateName(GroupStateKind::Resolved)),
                                      std::string(GroupStateName(GroupStateKind::Unresolved)), std::string("dump %")});
  size_t usable = rows.size();
  if (static_cast<int64_t>(usable) > mostRows) {
    read.complete = false;
    usable = static_cast<size_t>(mostRows);
  }
  for (size_t r = 0; r < usable; ++r) {
    const auto found = read.byRelease.find(rows.Text(r, 0));
    if (found != read.byRelease.end()) {
      found->second.regressed.listed.push_back({rows.Text(r, 1), "", "", rows.Int(r, 2)});
    }
  }
}

// The signatures and functions of the groups named, from their rows (a group that has since moved
// into another has none: it is named by its id, and its link leads on to the other).
void AddNames(SqlSession& session, ReleaseGroupsRead& read) {
  nlohmann::json ids = nlohmann::json::array();
  for (const auto& [release, groups] : read.byRelease) {
    for (const ReleaseGroupList* list : {&groups.introduced, &groups.regressed}) {
      for (const ReleaseGroup& group : list->listed) ids.push_back(group.signatureId);
    }
  }
  if (ids.empty()) return;
  const SqlResult rows = session.Run(Query::CrashGroupNames, {ids.dump()});
  std::map<std::string, size_t> byId;
  for (size_t r = 0; r < rows.size(); ++r) byId[rows.Text(r, 0)] = r;
  for (auto& [release, groups] : read.byRelease) {
    for (ReleaseGroupList* list : {&groups.introduced, &groups.regressed}) {
      for (ReleaseGroup& group : list->listed) {
        const auto found = byId.find(group.signatureId);
        if (found == byId.end()) continue;
        group.signature = rows.Text(found->second, 1);
        group.function = rows.Text(found->second, 2);
      }
    }
  }
}

}  // namespace

ReleaseGroupsRead ReadReleaseGroups(SqlSession& session, const std::vector<std::string>& releases, size_t listed,
                                    int64_t mostRows) {
  ReleaseGroupsRead read;
  nlohmann::json asked = nlohmann::json::array();
  for (const std::string& release : releases) {
    if (!IsDottedVersion(release) || read.byRelease.count(release) != 0) continue;
    read.byRelease[release];
    asked.push_back(release);
  }
  if (asked.empty()) return read;
  const std::string askedText = asked.dump();
  AddIntroduced(session, askedText, read, mostRows);
  AddRegressed(session, askedText, read, mostRows);
  for (auto& [release, groups] : read.byRelease) {
    KeepFirst(groups.introduced, listed);
    KeepFirst(groups.regressed, listed);
  }
  AddNames(session, read);
  return read;
}

}  // namespace qora::collector
