#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "events/daily_health.h"
#include "events/run_health.h"
#include "store/records.h"
#include "store/sql_session.h"

namespace qora::collector {

// The health of the runs in a window, with the repair reports and rejected requests received in it
// (those carry no client id, so they are for all clients only).
struct HealthTotals {
  HealthSummary health;
  int64_t repairReports = 0;
  int64_t rejectedRequests = 0;
};

// Where a page of events ended; the next page starts after it.
struct EventCursor {
  int64_t receivedAtMs = 0;
  int64_t id = 0;
};
struct EventPage {
  std::vector<StoredEvent> events;  // newest first
  std::optional<EventCursor> next;  // none when this was the last page
};

struct ClientRow {
  std::string cid;
  int64_t events = 0;
  int64_t runs = 0;
  int64_t firstAtMs = 0;
  int64_t lastAtMs = 0;
};
struct ClientPage {
  std::vector<ClientRow> clients;  // in the order of their ids
  std::optional<std::string> next;  // the last id of this page, when there may be more
};

struct StoredRun {
  std::string csid;
  int64_t firstAtMs = 0;
  int64_t lastAtMs = 0;
  int64_t events = 0;
  std::string state;  // the outcome's event name, "open", "never_got" or "none"
  std::string release;
};
struct RunCursor {
  int64_t firstAtMs = 0;
  std::string csid;
  int64_t soloOrigin = 0;
  int64_t soloSeq = 0;
};
struct RunPage {
  std::vector<StoredRun> runs;  // newest first
  std::optional<RunCursor> next;
};

// The runs that named one release. `release` is empty for the runs that named none, or something
// that is not a dotted version, and "older" for the versions past kMostReleases.
struct ReleaseHealth {
  std::string release;
  HealthSummary health;
};
inline constexpr size_t kMostReleases = 50;
inline constexpr std::string_view kOlderReleases = "older";

// What the pages read. Every read is a few statements over the run, daily and client tables and
// their indexes, never the events one by one, so that its cost does not grow with the history:
//  - all clients, all time: the daily totals;
//  - all clients, a window: whole UTC days from the daily totals and the pieces of the two days at
//    its ends from the rows (see SplitWindow): exact to the millisecond;
//  - one client: all time from its client totals, a window from its runs (exact; the cost grows with
//    that client's runs in the window);
//  - lists: pages with a limit, each page starting where the last ended.
// Runs are placed by their first event: a run is in a window when its first event is, and counts
// with its outcome whenever that arrived. Connections come from a small pool; failures throw
// StoreError.
class StoreReader {
 public:
  using SessionFactory = std::function<std::unique_ptr<SqlSession>()>;
  StoreReader(SessionFactory open, size_t connections);
  ~StoreReader();

  HealthTotals Summary(const TimeWindow& window);
  HealthSummary ClientSummary(const std::string& cid, const TimeWindow& window);
  // One entry a day from the first day with runs to the last, gaps included (as HealthByDay gives).
  std::vector<DayHealth> DailySeries(const TimeWindow& window, const std::optional<std::string>& cid);
  // Run health per release, newest version first, then "older", then the runs without a release.
  // Read from the runs of the window (the cost grows with them), as a run's release is its own.
  std::vector<ReleaseHealth> HealthByRelease(const TimeWindow& window, const std::optional<std::string>& cid);

  EventPage LatestEvents(int64_t limit, const std::optional<std::string>& cid,
                         const std::optional<EventCursor>& before = std::nullopt);
  ClientPage Clients(int64_t limit, const std::optional<std::string>& after = std::nullopt);
  RunPage ClientRuns(const std::string& cid, int64_t limit, const std::optional<RunCursor>& before = std::nullopt);
  // Files by the number of reports, most first.
  std::vector<FileRepairCount> RepairReportsByFile(const TimeWindow& window, int64_t limit);
  std::vector<StoredRepair> LatestRepairs(int64_t limit);

  // Hands every event of the window (of one client if cid is given) to `row`, oldest first, from a
  // cursor: memory stays bounded however many there are. `row` returns false to stop (the reader of
  // the export went away). Returns the number of rows handed on.
  int64_t ExportEvents(const TimeWindow& window, const std::optional<std::string>& cid,
                       const std::function<bool(const StoredEvent&)>& row);

 private:
  class Lease;
  Lease Borrow();
  void GiveBack(std::unique_ptr<SqlSession> session);

  SessionFactory open_;
  size_t most_;
  std::mutex mutex_;
  std::condition_variable freed_;
  std::vector<std::unique_ptr<SqlSession>> idle_;
  size_t made_ = 0;
};

}  // namespace qora::collector
