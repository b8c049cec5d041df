#include "store/store_writer.h"

#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <tuple>

#include "events/utc_time.h"
#include "events/utf8_text.h"
#include "store/run_tables.h"
#include "store/schema.h"

namespace qora::collector {
namespace {

using Json = nlohmann::json;
using Key = std::pair<int64_t, int64_t>;

std::set<Key> NewIds(const SqlResult& returned) {
  std::set<Key> ids;
  for (size_t r = 0; r < returned.size(); ++r) ids.emplace(returned.Int(r, 0), returned.Int(r, 1));
  return ids;
}

int64_t MinuteStartMs(int64_t ms) { return ms - (((ms % 60000) + 60000) % 60000); }

}  // namespace

StoreWriter::StoreWriter(std::unique_ptr<SqlSession> session) : session_(std::move(session)) {
  MigrateSchema(*session_);
}

WriteOutcome StoreWriter::Write(const std::vector<StampedRecord>& records) {
  struct Event {
    RecordId id;
    EventRecord record;
  };
  struct Repair {
    RecordId id;
    RepairRecord record;
  };
  struct Rejection {
    RecordId id;
    RejectionRecord record;
  };
  std::vector<Event> events;
  std::vector<Repair> repairs;
  std::vector<Rejection> rejections;
  for (const StampedRecord& stamped : records) {
    if (const auto* e = std::get_if<EventRecord>(&stamped.record)) {
      events.push_back({stamped.id, EventRecord{e->receivedAtMs, ToValidUtf8(e->peer), ToValidUtf8(e->cid),
                                                ToValidUtf8(e->csid), ToValidUtf8(e->event), ToValidUtf8(e->extra)}});
    } else if (const auto* r = std::get_if<RepairRecord>(&stamped.record)) {
      repairs.push_back({stamped.id, RepairRecord{r->receivedAtMs, ToValidUtf8(r->peer), ToValidUtf8(r->fileName),
                                                  ToValidUtf8(r->osVersion), ToValidUtf8(r->fileLength)}});
    } else if (const auto* j = std::get_if<RejectionRecord>(&stamped.record)) {
      rejections.push_back(
          {stamped.id, RejectionRecord{MinuteStartMs(j->minuteStartMs), ToValidUtf8(j->reason), j->count}});
    }
  }

  WriteOutcome outcome;
  SqlTransaction transaction(*session_, TransactionKind::Write);
  session_->Run(Query::LockWriters, {});

  if (!events.empty()) {
    Json rows = Json::array();
    for (const Event& e : events) {
      rows.push_back(Json::array({e.id.origin, e.id.seq, e.record.receivedAtMs, e.record.peer, e.record.cid,
                                  e.record.csid, e.record.event, e.record.extra}));
    }
    const std::set<Key> fresh = NewIds(session_->Run(Query::InsertEvents, {rows.dump()}));
    std::vector<RunEvent> runEvents;
    std::map<std::string, std::tuple<int64_t, int64_t, int64_t>> clients;  // events, first, last
    for (const Event& e : events) {
      if (fresh.count({e.id.origin, e.id.seq}) == 0) continue;
      runEvents.push_back(RunEvent{e.record.cid, e.record.csid, e.record.event, e.record.extra,
                                   EventMark{e.record.receivedAtMs, e.id.origin, e.id.seq}});
      auto [slot, added] = clients.try_emplace(e.record.cid, 0, e.record.receivedAtMs, e.record.receivedAtMs);
      auto& [count, first, last] = slot->second;
      ++count;
      first = std::min(first, e.record.receivedAtMs);
      last = std::max(last, e.record.receivedAtMs);
    }
    ApplyEventsToRuns(*session_, runEvents);
    if (!clients.empty()) {
      Json clientRows = Json::array();
      for (const auto& [cid, totals] : clients) {
        clientRows.push_back(Json::array({cid, std::get<0>(totals), std::get<1>(totals), std::get<2>(totals)}));
      }
      session_->Run(Query::AddClients, {clientRows.dump()});
    }
    outcome.stored += static_cast<int64_t>(fresh.size());
    outcome.duplicates += static_cast<int64_t>(events.size() - fresh.size());
  }

  if (!repairs.empty()) {
    Json rows = Json::array();
    for (const Repair& r : repairs) {
      rows.push_back(Json::array({r.id.origin, r.id.seq, r.record.receivedAtMs, r.record.peer, r.record.fileName,
                                  r.record.osVersion, r.record.fileLength}));
    }
    const std::set<Key> fresh = NewIds(session_->Run(Query::InsertRepairs, {rows.dump()}));
    std::map<std::pair<int64_t, std::string>, std::pair<int64_t, int64_t>> days;  // reports, last
    std::map<std::string, std::pair<int64_t, int64_t>> files;
    for (const Repair& r : repairs) {
      if (fresh.count({r.id.origin, r.id.seq}) == 0) continue;
      for (auto* slot : {&days[{DayStartMs(r.record.receivedAtMs), r.record.fileName}], &files[r.record.fileName]}) {
        ++slot->first;
        slot->second = std::max(slot->second, r.record.receivedAtMs);
      }
    }
    if (!fresh.empty()) {
      Json dayRows = Json::array();
      for (const auto& [key, totals] : days) {
        dayRows.push_back(Json::array({key.first, key.second, totals.first, totals.second}));
      }
      Json fileRows = Json::array();
      for (const auto& [name, totals] : files) fileRows.push_back(Json::array({name, totals.first, totals.second}));
      session_->Run(Query::AddRepairDays, {dayRows.dump()});
      session_->Run(Query::AddRepairFiles, {fileRows.dump()});
    }
    outcome.stored += static_cast<int64_t>(fresh.size());
    outcome.duplicates += static_cast<int64_t>(repairs.size() - fresh.size());
  }

  if (!rejections.empty()) {
    Json rows = Json::array();
    for (const Rejection& j : rejections) {
      rows.push_back(Json::array({j.id.origin, j.id.seq, j.record.minuteStartMs, j.record.reason, j.record.count}));
    }
    const std::set<Key> fresh = NewIds(session_->Run(Query::InsertRejections, {rows.dump()}));
    std::map<std::pair<int64_t, std::string>, int64_t> days;
    for (const Rejection& j : rejections) {
      if (fresh.count({j.id.origin, j.id.seq}) != 0) days[{DayStartMs(j.record.minuteStartMs), j.record.reason}] += j.record.count;
    }
    if (!days.empty()) {
      Json dayRows = Json::array();
      for (const auto& [key, count] : days) dayRows.push_back(Json::array({key.first, key.second, count}));
      session_->Run(Query::AddRejectionDays, {dayRows.dump()});
    }
    outcome.stored += static_cast<int64_t>(fresh.size());
    outcome.duplicates += static_cast<int64_t>(rejections.size() - fresh.size());
  }

  transaction.Commit();
  return outcome;
}

int64_t StoreWriter::DeleteBefore(int64_t cutoffMs, int64_t maxRows) {
  SqlTransaction transaction(*session_, TransactionKind::Write);
  int64_t deleted = 0;
  for (Query query : {Query::DeleteEventsBefore, Query::DeleteRepairsBefore, Query::DeleteRejectionsBefore}) {
    deleted += static_cast<int64_t>(session_->Run(query, {cutoffMs, maxRows}).size());
  }
  transaction.Commit();
  return deleted;
}

int64_t StoreWriter::DeleteIdleBefore(int64_t cutoffMs, int64_t maxRows) {
  SqlTransaction transaction(*session_, TransactionKind::Write);
  // Taken as a batch of events takes it, so that no run is read, merged and written back around a delete.
  session_->Run(Query::LockWriters, {});
  int64_t deleted = static_cast<int64_t>(session_->Run(Query::DeleteIdleRunsBefore, {cutoffMs, maxRows}).size());
  const SqlResult clients = session_->Run(Query::DeleteIdleClientsBefore, {cutoffMs, maxRows});
  deleted += static_cast<int64_t>(clients.size());
  if (!clients.empty()) {
    Json cids = Json::array();
    for (size_t r = 0; r < clients.size(); ++r) cids.push_back(clients.Text(r, 0));
    deleted += static_cast<int64_t>(session_->Run(Query::DeleteClientStatesOf, {cids.dump()}).size());
  }
  deleted += static_cast<int64_t>(session_->Run(Query::DeleteIdleRepairFilesBefore, {cutoffMs, maxRows}).size());
  transaction.Commit();
  return deleted;
}

}  // namespace qora::collector
