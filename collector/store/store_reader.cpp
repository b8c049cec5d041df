#include "store/store_reader.h"

#include <algorithm>
#include <climits>
#include <map>

#include "events/release_version.h"
#include "events/run_merge.h"
#include "events/utc_time.h"
#include "store/schema.h"
#include "store/window_parts.h"

namespace qora::collector {
namespace {

using StateCounts = std::map<std::string, int64_t>;

void AddStates(StateCounts& counts, const SqlResult& rows) {
  for (size_t r = 0; r < rows.size(); ++r) counts[rows.Text(r, 0)] += rows.Int(r, 1);
}

bool IsOutcome(const std::string& state) { return state.rfind("monitor_", 0) == 0; }

// A summary from the number of runs in each state.
HealthSummary SummaryOfStates(const StateCounts& counts) {
  HealthSummary summary;
  int64_t withOutcome = 0;
  int64_t clean = 0;
  for (const auto& [state, runs] : counts) {
    if (runs == 0) continue;
    summary.runs += runs;
    if (state == kOpenState) summary.open += runs;
    if (state == kNeverGotState) summary.neverGotSession += runs;
    if (IsOutcome(state)) {
      summary.outcomes[state] += runs;
      withOutcome += runs;
      if (IsCleanOutcome(state)) clean += runs;
    }
  }
  if (withOutcome > 0) summary.crashFreeRate = static_cast<double>(clean) / static_cast<double>(withOutcome);
  return summary;
}

// The partial days of a window as spans of rows: its whole hours and its edges, joined where they
// touch.
std::vector<TimeSpan> RowSpans(const WindowParts& parts) {
  std::vector<TimeSpan> spans(parts.hours);
  spans.insert(spans.end(), parts.edges.begin(), parts.edges.end());
  std::sort(spans.begin(), spans.end());
  std::vector<TimeSpan> joined;
  for (const TimeSpan& span : spans) {
    if (!joined.empty() && joined.back().second == span.first) {
      joined.back().second = span.second;
    } else {
      joined.push_back(span);
    }
  }
  return joined;
}

int64_t Since(const TimeWindow& window) { return window.sinceMs.value_or(INT64_MIN); }
int64_t Until(const TimeWindow& window) { return window.untilMs.value_or(INT64_MAX); }

}  // namespace

class StoreReader::Lease {
 public:
  Lease(StoreReader& owner, std::unique_ptr<SqlSession> session) : owner_(owner), session_(std::move(session)) {}
  ~Lease() {
    if (session_) owner_.GiveBack(std::move(session_));
  }
  Lease(Lease&& other) noexcept : owner_(other.owner_), session_(std::move(other.session_)) {}
  Lease(const Lease&) = delete;
  Lease& operator=(const Lease&) = delete;
  SqlSession& operator*() { return *session_; }
  SqlSession* operator->() { return session_.get(); }

 private:
  StoreReader& owner_;
  std::unique_ptr<SqlSession> session_;
};

StoreReader::StoreReader(SessionFactory open, size_t connections)
    : open_(std::move(open)), most_(std::max<size_t>(connections, 1)) {}

StoreReader::~StoreReader() = default;

StoreReader::Lease StoreReader::Borrow() {
  std::unique_lock<std::mutex> lock(mutex_);
  freed_.wait(lock, [this] { return !idle_.empty() || made_ < most_; });
  if (!idle_.empty()) {
    std::unique_ptr<SqlSession> session = std::move(idle_.back());
    idle_.pop_back();
    return Lease(*this, std::move(session));
  }
  ++made_;
  lock.unlock();
  try {
    std::unique_ptr<SqlSession> session = open_();
    CheckSchema(*session);
    return Lease(*this, std::move(session));
  } catch (...) {
    std::lock_guard<std::mutex> relock(mutex_);
    --made_;
    freed_.notify_one();
    throw;
  }
}

void StoreReader::GiveBack(std::unique_ptr<SqlSession> session) {
  std::lock_guard<std::mutex> lock(mutex_);
  idle_.push_back(std::move(session));
  freed_.notify_one();
}

HealthTotals StoreReader::Summary(const TimeWindow& window) {
  const WindowParts parts = SplitWindow(window);
  Lease session = Borrow();
  SqlTransaction transaction(*session, TransactionKind::Read);
  StateCounts states;
  HealthTotals totals;
  if (parts.wholeFromMs < parts.wholeUntilMs) {
    AddStates(states, session->Run(Query::RunDayTotals, {parts.wholeFromMs, parts.wholeUntilMs}));
    totals.repairReports += session->Run(Query::RepairDayCount, {parts.wholeFromMs, parts.wholeUntilMs}).Int(0, 0);
    totals.rejectedRequests +=
        session->Run(Query::RejectionDayCount, {parts.wholeFromMs, parts.wholeUntilMs}).Int(0, 0);
  }
  for (const auto& [from, until] : parts.hours) AddStates(states, session->Run(Query::RunHourTotals, {from, until}));
  for (const auto& [from, until] : parts.edges) AddStates(states, session->Run(Query::RunTotals, {from, until}));
  // Repair reports and rejections are few beside events: their partial days are counted from rows.
  for (const auto& [from, until] : RowSpans(parts)) {
    totals.repairReports += session->Run(Query::RepairCount, {from, until}).Int(0, 0);
    totals.rejectedRequests += session->Run(Query::RejectionCount, {from, until}).Int(0, 0);
  }
  transaction.Commit();
  totals.health = SummaryOfStates(states);
  return totals;
}

HealthSummary StoreReader::ClientSummary(const std::string& cid, const TimeWindow& window) {
  Lease session = Borrow();
  SqlTransaction transaction(*session, TransactionKind::Read);
  StateCounts states;
  if (!window.sinceMs && !window.untilMs) {
    AddStates(states, session->Run(Query::ClientStateTotals, {cid}));
  } else {
    AddStates(states, session->Run(Query::ClientRunTotals, {cid, Since(window), Until(window)}));
  }
  transaction.Commit();
  return SummaryOfStates(states);
}

std::vector<DayHealth> StoreReader::DailySeries(const TimeWindow& window, const std::optional<std::string>& cid) {
  std::map<int64_t, StateCounts> byDay;
  const auto add = [&byDay](const SqlResult& rows) {
    for (size_t r = 0; r < rows.size(); ++r) byDay[rows.Int(r, 0)][rows.Text(r, 1)] += rows.Int(r, 2);
  };
  {
    Lease session = Borrow();
    SqlTransaction transaction(*session, TransactionKind::Read);
    if (cid) {
      add(session->Run(Query::ClientRunSeries, {*cid, Since(window), Until(window)}));
    } else {
      const WindowParts parts = SplitWindow(window);
      if (parts.wholeFromMs < parts.wholeUntilMs) {
        add(session->Run(Query::RunDaySeries, {parts.wholeFromMs, parts.wholeUntilMs}));
      }
      for (const auto& [from, until] : parts.hours) add(session->Run(Query::RunHourSeries, {from, until}));
      // An edge lies within one hour, so within one day.
      for (const auto& [from, until] : parts.edges) {
        const SqlResult rows = session->Run(Query::RunTotals, {from, until});
        for (size_t r = 0; r < rows.size(); ++r) byDay[DayStartMs(from)][rows.Text(r, 0)] += rows.Int(r, 1);
      }
    }
    transaction.Commit();
  }
  for (auto it = byDay.begin(); it != byDay.end();) {
    int64_t runs = 0;
    for (const auto& [state, count] : it->second) runs += count;
    it = runs == 0 ? byDay.erase(it) : std::next(it);
  }
  std::vector<DayHealth> days;
  if (byDay.empty()) return days;
  for (int64_t day = byDay.begin()->first; day <= byDay.rbegin()->first; day += kDayMs) {
    DayHealth health{day, {}, 0, 0, std::nullopt};
    const auto found = byDay.find(day);
    if (found != byDay.end()) {
      const HealthSummary summary = SummaryOfStates(found->second);
      health.outcomes = summary.outcomes;
      health.open = summary.open;
      health.neverGotSession = summary.neverGotSession;
      health.crashFreeRate = summary.crashFreeRate;
    }
    days.push_back(std::move(health));
  }
  return days;
}

std::vector<ReleaseHealth> StoreReader::HealthByRelease(const TimeWindow& window,
                                                         const std::optional<std::string>& cid) {
  constexpr int64_t kMostRows = 100000;
  std::map<std::string, StateCounts> byRelease;
  const auto add = [&byRelease](const SqlResult& rows) {
    for (size_t r = 0; r < rows.size(); ++r) {
      const std::string release = rows.Text(r, 0);
      byRelease[IsDottedVersion(release) ? release : std::string()][rows.Text(r, 1)] += rows.Int(r, 2);
    }
  };
  {
    Lease session = Borrow();
    SqlTransaction transaction(*session, TransactionKind::Read);
    if (cid) {
      // One client's runs are few: read by its index.
      add(session->Run(Query::ClientReleaseRunTotals, {*cid, Since(window), Until(window), kMostRows}));
    } else if (!window.sinceMs && !window.untilMs) {
      add(session->Run(Query::ReleaseStateTotals, {kMostRows}));
    } else {
      const WindowParts parts = SplitWindow(window);
      if (parts.wholeFromMs < parts.wholeUntilMs) {
        add(session->Run(Query::ReleaseDayTotals, {parts.wholeFromMs, parts.wholeUntilMs, kMostRows}));
      }
      for (const auto& [from, until] : parts.hours) {
        add(session->Run(Query::ReleaseHourTotals, {from, until, kMostRows}));
      }
      for (const auto& [from, until] : parts.edges) {
        add(session->Run(Query::ReleaseRunTotals, {from, until, kMostRows}));
      }
    }
    transaction.Commit();
  }
  // A run that moved to another release leaves a zero behind in the totals.
  for (auto it = byRelease.begin(); it != byRelease.end();) {
    int64_t runs = 0;
    for (const auto& [state, count] : it->second) runs += count;
    it = runs == 0 ? byRelease.erase(it) : std::next(it);
  }
  std::vector<std::string> versions;
  for (const auto& [release, states] : byRelease) {
    if (!release.empty()) versions.push_back(release);
  }
  std::sort(versions.begin(), versions.end(),
            [](const std::string& a, const std::string& b) { return VersionBefore(b, a); });
  std::vector<ReleaseHealth> releases;
  StateCounts older;
  for (size_t i = 0; i < versions.size(); ++i) {
    if (i < kMostReleases) {
      releases.push_back({versions[i], SummaryOfStates(byRelease[versions[i]])});
    } else {
      for (const auto& [state, runs] : byRelease[versions[i]]) older[state] += runs;
    }
  }
  if (!older.empty()) releases.push_back({std::string(kOlderReleases), SummaryOfStates(older)});
  const auto none = byRelease.find(std::string());
  if (none != byRelease.end()) releases.push_back({std::string(), SummaryOfStates(none->second)});
  return releases;
}

EventPage StoreReader::LatestEvents(int64_t limit, const std::optional<std::string>& cid,
                                    const std::optional<EventCursor>& before) {
  const int64_t beforeAt = before ? before->receivedAtMs : INT64_MAX;
  const int64_t beforeId = before ? before->id : INT64_MAX;
  Lease session = Borrow();
  SqlTransaction transaction(*session, TransactionKind::Read);
  const SqlResult rows = cid ? session->Run(Query::LatestClientEvents, {*cid, beforeAt, beforeId, limit})
                             : session->Run(Query::LatestEvents, {beforeAt, beforeId, limit});
  transaction.Commit();
  EventPage page;
  for (size_t r = 0; r < rows.size(); ++r) {
    page.events.push_back(StoredEvent{rows.Int(r, 1), rows.Text(r, 2), rows.Text(r, 3), rows.Text(r, 4),
                                      rows.Text(r, 5), rows.Text(r, 6)});
  }
  if (!rows.empty() && static_cast<int64_t>(rows.size()) == limit) {
    page.next = EventCursor{rows.Int(rows.size() - 1, 1), rows.Int(rows.size() - 1, 0)};
  }
  return page;
}

ClientPage StoreReader::Clients(int64_t limit, const std::optional<std::string>& after) {
  Lease session = Borrow();
  SqlTransaction transaction(*session, TransactionKind::Read);
  // Two statements rather than one with "first page OR after": an OR would cost the index.
  const SqlResult rows =
      after ? session->Run(Query::ClientsAfter, {*after, limit}) : session->Run(Query::Clients, {limit});
  transaction.Commit();
  ClientPage page;
  for (size_t r = 0; r < rows.size(); ++r) {
    page.clients.push_back(ClientRow{rows.Text(r, 0), rows.Int(r, 1), rows.Int(r, 4), rows.Int(r, 2), rows.Int(r, 3)});
  }
  if (!rows.empty() && static_cast<int64_t>(rows.size()) == limit) page.next = page.clients.back().cid;
  return page;
}

RunPage StoreReader::ClientRuns(const std::string& cid, int64_t limit, const std::optional<RunCursor>& before) {
  const RunCursor start = before.value_or(RunCursor{});
  Lease session = Borrow();
  SqlTransaction transaction(*session, TransactionKind::Read);
  const SqlResult rows = session->Run(Query::ClientRuns, {cid, int64_t{before ? 1 : 0}, start.firstAtMs, start.csid,
                                                          start.soloOrigin, start.soloSeq, limit});
  transaction.Commit();
  RunPage page;
  for (size_t r = 0; r < rows.size(); ++r) {
    page.runs.push_back(
        StoredRun{rows.Text(r, 0), rows.Int(r, 3), rows.Int(r, 4), rows.Int(r, 5), rows.Text(r, 6), rows.Text(r, 7)});
  }
  if (!rows.empty() && static_cast<int64_t>(rows.size()) == limit) {
    const size_t last = rows.size() - 1;
    page.next = RunCursor{rows.Int(last, 3), rows.Text(last, 0), rows.Int(last, 1), rows.Int(last, 2)};
  }
  return page;
}

std::vector<FileRepairCount> StoreReader::RepairReportsByFile(const TimeWindow& window, int64_t limit) {
  std::vector<FileRepairCount> files;
  Lease session = Borrow();
  SqlTransaction transaction(*session, TransactionKind::Read);
  if (!window.sinceMs && !window.untilMs) {
    const SqlResult rows = session->Run(Query::RepairFilesAllTime, {limit});
    for (size_t r = 0; r < rows.size(); ++r) files.push_back({rows.Text(r, 0), rows.Int(r, 1), rows.Int(r, 2)});
    transaction.Commit();
    return files;
  }
  std::map<std::string, FileRepairCount> byName;
  const auto add = [&byName](const SqlResult& rows) {
    for (size_t r = 0; r < rows.size(); ++r) {
      FileRepairCount& file = byName[rows.Text(r, 0)];
      file.fileName = rows.Text(r, 0);
      file.reports += rows.Int(r, 1);
      file.lastAtMs = std::max(file.lastAtMs, rows.Int(r, 2));
    }
  };
  const WindowParts parts = SplitWindow(window);
  if (parts.wholeFromMs < parts.wholeUntilMs) {
    add(session->Run(Query::RepairDaysByFile, {parts.wholeFromMs, parts.wholeUntilMs}));
  }
  for (const auto& [from, until] : RowSpans(parts)) add(session->Run(Query::RepairsByFile, {from, until}));
  transaction.Commit();
  for (auto& [name, file] : byName) files.push_back(std::move(file));
  std::sort(files.begin(), files.end(), [](const FileRepairCount& a, const FileRepairCount& b) {
    return a.reports != b.reports ? a.reports > b.reports : a.fileName < b.fileName;
  });
  if (static_cast<int64_t>(files.size()) > limit) files.resize(static_cast<size_t>(limit));
  return files;
}

std::vector<StoredRepair> StoreReader::LatestRepairs(int64_t limit) {
  Lease session = Borrow();
  SqlTransaction transaction(*session, TransactionKind::Read);
  const SqlResult rows = session->Run(Query::LatestRepairs, {limit});
  transaction.Commit();
  std::vector<StoredRepair> repairs;
  for (size_t r = 0; r < rows.size(); ++r) {
    repairs.push_back(StoredRepair{rows.Int(r, 0), rows.Text(r, 1), rows.Text(r, 2), rows.Text(r, 3), rows.Text(r, 4)});
  }
  return repairs;
}

int64_t StoreReader::ExportEvents(const TimeWindow& window, const std::optional<std::string>& cid,
                                  const std::function<bool(const StoredEvent&)>& row) {
  // Large enough that a long export is not mostly round trips to the database.
  constexpr size_t kChunkRows = 10000;
  int64_t handed = 0;
  Lease session = Borrow();
  SqlTransaction transaction(*session, TransactionKind::Read);
  const auto chunk = [&](const SqlResult& rows) {
    for (size_t r = 0; r < rows.size(); ++r) {
      ++handed;
      if (!row(StoredEvent{rows.Int(r, 0), rows.Text(r, 1), rows.Text(r, 2), rows.Text(r, 3), rows.Text(r, 4),
                           rows.Text(r, 5)})) {
        return false;
      }
    }
    return true;
  };
  if (cid) {
    session->Stream(Query::ExportClientEvents, {*cid, Since(window), Until(window)}, kChunkRows, chunk);
  } else {
    session->Stream(Query::ExportEvents, {Since(window), Until(window)}, kChunkRows, chunk);
  }
  transaction.Commit();
  return handed;
}

}  // namespace qora::collector
