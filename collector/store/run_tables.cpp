#include "store/run_tables.h"

#include <map>
#include <nlohmann/json.hpp>
#include <tuple>

namespace qora::collector {
namespace {

using Json = nlohmann::json;
using SessionKey = std::pair<std::string, std::string>;

RunRow ReadRun(const SqlResult& rows, size_t r) {
  RunRow run;
  run.cid = rows.Text(r, 0);
  run.csid = rows.Text(r, 1);
  run.firstAtMs = rows.Int(r, 2);
  run.lastAtMs = rows.Int(r, 3);
  run.events = rows.Int(r, 4);
  run.outcome = rows.Text(r, 5);
  run.outcomeMark = EventMark{rows.Int(r, 6), rows.Int(r, 7), rows.Int(r, 8)};
  run.neverGot = rows.Int(r, 9) != 0;
  run.release = rows.Text(r, 10);
  run.releaseMark = EventMark{rows.Int(r, 11), rows.Int(r, 12), rows.Int(r, 13)};
  return run;
}

Json RunJson(const RunRow& run) {
  const RunPlace place = *PlaceOf(run);
  return Json::array({run.cid, run.csid, run.soloOrigin, run.soloSeq, place.dayStartMs, run.firstAtMs, run.lastAtMs,
                      run.events, place.state, run.outcome, run.outcomeMark.atMs, run.outcomeMark.origin,
                      run.outcomeMark.seq, run.neverGot ? 1 : 0, run.release, run.releaseMark.atMs,
                      run.releaseMark.origin, run.releaseMark.seq});
}

}  // namespace

void ApplyEventsToRuns(SqlSession& session, const std::vector<RunEvent>& events) {
  if (events.empty()) return;
  // The runs these events belong to: session runs shared by key, the others each new and alone.
  std::map<SessionKey, RunRow> sessionRuns;
  std::vector<RunRow> soloRuns;
  for (const RunEvent& event : events) {
    if (IsSessionId(event.csid)) {
      RunRow& run = sessionRuns[{event.cid, event.csid}];
      run.cid = event.cid;
      run.csid = event.csid;
    }
  }
  if (!sessionRuns.empty()) {
    Json keys = Json::array();
    for (const auto& [key, run] : sessionRuns) keys.push_back(Json::array({key.first, key.second}));
    const SqlResult found = session.Run(Query::FindSessionRuns, {keys.dump()});
    for (size_t r = 0; r < found.size(); ++r) {
      RunRow stored = ReadRun(found, r);
      sessionRuns[{stored.cid, stored.csid}] = std::move(stored);
    }
  }
  // Where each run counted before, to move it if it changes place.
  std::map<SessionKey, std::optional<RunPlace>> before;
  for (const auto& [key, run] : sessionRuns) before[key] = PlaceOf(run);
  for (const RunEvent& event : events) {
    if (IsSessionId(event.csid)) {
      MergeEvent(sessionRuns[{event.cid, event.csid}], event.event, event.extra, event.mark);
    } else {
      RunRow run;
      run.cid = event.cid;
      run.csid = event.csid;
      run.soloOrigin = event.mark.origin;
      run.soloSeq = event.mark.seq;
      MergeEvent(run, event.event, event.extra, event.mark);
      soloRuns.push_back(std::move(run));
    }
  }

  // The totals each run moves between: by day, by hour and release, by day and release, by release,
  // by client; each keyed with the state.
  std::map<std::pair<int64_t, std::string>, int64_t> dayDeltas;
  std::map<std::tuple<int64_t, std::string, std::string>, int64_t> hourDeltas;
  std::map<std::tuple<int64_t, std::string, std::string>, int64_t> releaseDayDeltas;
  std::map<std::pair<std::string, std::string>, int64_t> releaseDeltas;
  std::map<std::pair<std::string, std::string>, int64_t> clientDeltas;
  const auto count = [&](const std::string& cid, const RunPlace& place, int64_t delta) {
    dayDeltas[{place.dayStartMs, place.state}] += delta;
    hourDeltas[{place.hourStartMs, place.release, place.state}] += delta;
    releaseDayDeltas[{place.dayStartMs, place.release, place.state}] += delta;
    releaseDeltas[{place.release, place.state}] += delta;
    clientDeltas[{cid, place.state}] += delta;
  };
  const auto move = [&](const std::string& cid, const std::optional<RunPlace>& from, const RunPlace& to) {
    if (from && *from == to) return;
    if (from) count(cid, *from, -1);
    count(cid, to, +1);
  };
  Json rows = Json::array();
  for (const auto& [key, run] : sessionRuns) {
    move(run.cid, before[key], *PlaceOf(run));
    rows.push_back(RunJson(run));
  }
  for (const RunRow& run : soloRuns) {
    move(run.cid, std::nullopt, *PlaceOf(run));
    rows.push_back(RunJson(run));
  }
  session.Run(Query::UpsertRuns, {rows.dump()});

  // Each table gets the rows whose count changed, in one statement.
  const auto add = [&session](Query query, const auto& deltas, const auto& row) {
    Json changed = Json::array();
    for (const auto& [place, delta] : deltas) {
      if (delta != 0) changed.push_back(row(place, delta));
    }
    if (!changed.empty()) session.Run(query, {changed.dump()});
  };
  const auto pair = [](const auto& place, int64_t delta) { return Json::array({place.first, place.second, delta}); };
  const auto triple = [](const auto& place, int64_t delta) {
    return Json::array({std::get<0>(place), std::get<1>(place), std::get<2>(place), delta});
  };
  add(Query::AddRunDays, dayDeltas, pair);
  add(Query::AddRunHours, hourDeltas, triple);
  add(Query::AddReleaseDays, releaseDayDeltas, triple);
  add(Query::AddReleaseStates, releaseDeltas, pair);
  add(Query::AddClientStates, clientDeltas, pair);
}

}  // namespace qora::collector
