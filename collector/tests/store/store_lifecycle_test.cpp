// What the store keeps and refuses: bytes no database takes as text, values against its checks,
// retention, the migration of the first release's schema, and a schema newer than this collector.
#include <algorithm>
#include <climits>
#include <set>

#include "events/daily_health.h"
#include "events/utc_time.h"
#include "store/schema.h"
#include "store/store_error.h"
#include "store/store_test.h"

namespace qora::collector::test {
namespace {

const int64_t kLifecycleStart = *ParseUtc("2026-03-01T00:00:00Z");
const std::string kFffd = "\xEF\xBF\xBD";

class StoreLifecycleTest : public StoreTest {};

TEST_P(StoreLifecycleTest, BytesThatAreNoTextNeverCostTheEventsBesideThem) {
  const std::vector<StampedRecord> batch = {
      {{4, 1}, EventRecord{kLifecycleStart, "10.0.0.1", "52", "731", "monitor_start"}},
      {{4, 2}, RepairRecord{kLifecycleStart + 1, "10.0.0.1", "\xFF", "6.1", "4096"}},                 // %FF
      {{4, 3}, RepairRecord{kLifecycleStart + 2, "10.0.0.1", std::string("a\0b.dll", 7), "6.1", ""}},  // %00
      {{4, 4}, RepairRecord{kLifecycleStart + 3, "10.0.0.1", "caf\xE9\\\xC0\xAF.dll", "6.1\x80", "1\xFE"}},
      {{4, 5}, EventRecord{kLifecycleStart + 4, "10.0.0.1", "52", "731", "monitor_clean"}},
      {{4, 6}, RejectionRecord{kLifecycleStart, std::string("4\x00\xFF", 3), 3}},
  };
  EXPECT_EQ(Writer()->Write(batch).stored, 6);
  const std::unique_ptr<StoreReader> reader = Reader();
  const HealthTotals totals = reader->Summary({});
  EXPECT_EQ(totals.health.outcomes, (std::map<std::string, int64_t>{{"monitor_clean", 1}}));
  EXPECT_EQ(totals.repairReports, 3);
  EXPECT_EQ(totals.rejectedRequests, 3);
  std::vector<std::string> names;
  for (const StoredRepair& repair : reader->LatestRepairs(10)) names.push_back(repair.fileName);
  EXPECT_EQ(names, (std::vector<std::string>{"caf" + kFffd + "\\" + kFffd + kFffd + ".dll", "a" + kFffd + "b.dll",
                                             kFffd}));
  EXPECT_EQ(reader->LatestRepairs(1)[0].osVersion, "6.1" + kFffd);
}

TEST_P(StoreLifecycleTest, AValueAgainstTheSchemasChecksFailsItsBatchAsData) {
  // Requests are checked before they are journaled; the database checks again what it keeps.
  const std::unique_ptr<StoreWriter> writer = Writer();
  try {
    writer->Write({{{4, 1}, EventRecord{kLifecycleStart, "p", "52", "731", "monitor_start"}},
                   {{4, 2}, EventRecord{kLifecycleStart, "p", std::string(65, '1'), "731", "monitor_start"}}});
    FAIL() << "a 65-digit client id was stored";
  } catch (const StoreError& error) {
    EXPECT_EQ(error.kind(), ErrorClass::Data) << error.what();
  }
  EXPECT_EQ(Reader()->Summary({}).health.runs, 0) << "nothing of the failed batch stays";
  EXPECT_EQ(writer->Write({{{4, 1}, EventRecord{kLifecycleStart, "p", "52", "731", "monitor_start"}}}).stored, 1);
}

TEST_P(StoreLifecycleTest, RetentionDeletesOldRowsAndTheTotalsKeepTheHistory) {
  const int64_t now = kLifecycleStart + 30 * kDayMs;
  std::mt19937 random(3);
  std::vector<TestEvent> events = MakeRuns(random, 300, kLifecycleStart, 30, 6);
  std::vector<StampedRecord> records = Stamped(events);
  for (int day = 0; day < 30; ++day) {
    records.push_back({{6, 100000 + day}, RepairRecord{kLifecycleStart + day * kDayMs + 5, "p", "a.dll", "6.1", "1"}});
    records.push_back({{6, 200000 + day}, RejectionRecord{kLifecycleStart + day * kDayMs, "400", 2}});
  }
  const std::unique_ptr<StoreWriter> writer = Writer();
  writer->Write(records);
  const std::unique_ptr<StoreReader> reader = Reader();
  const HealthTotals before = reader->Summary({});
  const std::vector<DayHealth> daysBefore = reader->DailySeries({}, std::nullopt);
  const HealthSummary clientBefore = reader->ClientSummary("105", {});

  const int64_t cutoff = now - 10 * kDayMs;
  int64_t deleted = 0;
  for (int64_t batch; (batch = writer->DeleteBefore(cutoff, 50)) > 0;) {
    EXPECT_LE(batch, 150) << "at most 50 rows of each table at a time";
    deleted += batch;
  }
  int64_t old = 0;
  for (const TestEvent& e : events) old += e.record.receivedAtMs < cutoff ? 1 : 0;
  EXPECT_EQ(deleted, old + 20 + 20);

  const HealthTotals after = reader->Summary({});
  ExpectSameSummary(after.health, before.health, "all time after retention");
  EXPECT_EQ(after.repairReports, before.repairReports);
  EXPECT_EQ(after.rejectedRequests, before.rejectedRequests);
  ExpectSameDays(reader->DailySeries({}, std::nullopt), daysBefore, "by day after retention");
  ExpectSameSummary(reader->ClientSummary("105", {}), clientBefore, "one client after retention");
  int64_t exported = 0;
  reader->ExportEvents({}, std::nullopt, [&](const StoredEvent& event) {
    EXPECT_GE(event.receivedAtMs, cutoff);
    ++exported;
    return true;
  });
  EXPECT_EQ(exported, static_cast<int64_t>(events.size()) - old);
  EXPECT_EQ(reader->LatestRepairs(100).size(), 10u);
}

TEST_P(StoreLifecycleTest, TheFirstReleasesDatabaseKeepsItsEventsAndGetsItsRuns) {
  // The schema and rows exactly as the first release made them.
  const bool sqlite = GetParam() == ScratchDatabase::Kind::Sqlite;
  const std::string key = sqlite ? "id INTEGER PRIMARY KEY" : "id BIGSERIAL PRIMARY KEY";
  std::vector<std::string> statements = {
      "CREATE TABLE schema_version (version BIGINT NOT NULL)",
      "CREATE TABLE events (" + key + ", received_at_ms BIGINT NOT NULL, peer TEXT NOT NULL, cid TEXT NOT NULL,"
                                      " csid TEXT NOT NULL, event TEXT NOT NULL)",
      "CREATE INDEX events_received_at ON events (received_at_ms)",
      "CREATE INDEX events_cid ON events (cid)",
      "CREATE TABLE repair_reports (" + key + ", received_at_ms BIGINT NOT NULL, peer TEXT NOT NULL,"
                                              " file_name TEXT NOT NULL, os_version TEXT NOT NULL,"
                                              " file_length TEXT NOT NULL, target TEXT NOT NULL)",
      "CREATE INDEX repair_reports_received_at ON repair_reports (received_at_ms)",
      "CREATE TABLE rejections (" + key + ", received_at_ms BIGINT NOT NULL, peer TEXT NOT NULL,"
                                          " status INTEGER NOT NULL)",
      "CREATE INDEX rejections_received_at ON rejections (received_at_ms)",
      "INSERT INTO schema_version (version) VALUES (1)",
  };
  std::mt19937 random(11);
  std::vector<TestEvent> events = MakeRuns(random, 200, kLifecycleStart, 4, 0);
  // The first release stored events in the order they arrived, which is the order of their ids.
  std::sort(events.begin(), events.end(),
            [](const TestEvent& a, const TestEvent& b) { return a.record.receivedAtMs < b.record.receivedAtMs; });
  for (size_t i = 0; i < events.size(); ++i) {
    const EventRecord& e = events[i].record;
    events[i].id = RecordId{0, static_cast<int64_t>(i + 1)};
    statements.push_back("INSERT INTO events (received_at_ms, peer, cid, csid, event) VALUES (" +
                         std::to_string(e.receivedAtMs) + ", '" + e.peer + "', '" + e.cid + "', '" + e.csid + "', '" +
                         e.event + "')");
  }
  statements.push_back("INSERT INTO repair_reports (received_at_ms, peer, file_name, os_version, file_length, target)"
                       " VALUES (" + std::to_string(kLifecycleStart + 10) + ", 'p', 'a.dll', '6.1', '1', '/corrupt_install.php?x')");
  for (int i = 0; i < 5; ++i) {
    statements.push_back("INSERT INTO rejections (received_at_ms, peer, status) VALUES (" +
                         std::to_string(kLifecycleStart + 1000 * i) + ", 'p', " + (i < 3 ? "400" : "414") + ")");
  }
  Execute(statements);

  const std::unique_ptr<StoreWriter> writer = Writer();
  const std::unique_ptr<StoreReader> reader = Reader();
  const std::vector<qora::collector::Run> model = ModelRuns(events);
  const HealthTotals totals = reader->Summary({});
  ExpectSameSummary(totals.health, Summarize(model), "migrated");
  ExpectSameDays(reader->DailySeries({}, std::nullopt), HealthByDay(model), "migrated by day");
  EXPECT_EQ(totals.repairReports, 1);
  EXPECT_EQ(totals.rejectedRequests, 5);
  EXPECT_EQ(reader->ExportEvents({}, std::nullopt, [](const StoredEvent&) { return true; }),
            static_cast<int64_t>(events.size()));
  // New events after the old ones, under new ids, join the old runs.
  const qora::collector::Run& open = *std::find_if(model.begin(), model.end(), [](const qora::collector::Run& run) { return run.open(); });
  writer->Write({{{99, 1}, EventRecord{kLifecycleStart + 5 * kDayMs, "p", open.cid, open.csid, "monitor_clean"}}});
  EXPECT_EQ(reader->Summary({}).health.open, Summarize(model).open - 1);
  EXPECT_EQ(reader->Summary({}).health.runs, Summarize(model).runs);
}

TEST_P(StoreLifecycleTest, ASchemaNewerThanThisCollectorIsRefused) {
  Writer()->Write({{{1, 1}, EventRecord{kLifecycleStart, "p", "1", "2", "monitor_start"}}});
  Execute({"INSERT INTO schema_version (version) VALUES (" + std::to_string(kSchemaVersion + 1) + ")"});
  EXPECT_THROW(Writer(), SchemaTooNewError);
  EXPECT_THROW(Reader()->Summary({}), SchemaTooNewError);
}

class StoreListTest : public StoreTest {};

TEST_P(StoreListTest, PagesAndTheExportWalkEverythingOnceInOrder) {
  std::vector<StampedRecord> records;
  for (int i = 0; i < 57; ++i) {
    // Several events in one millisecond: pages must still neither skip nor repeat one.
    const int64_t at = kLifecycleStart + (i / 3) * 1000;
    records.push_back({{8, i + 1}, EventRecord{at, "p", std::to_string(200 + i % 7), std::to_string(5000 + i / 2),
                                                i % 2 ? "monitor_ping" : "monitor_start", "4.2.1.907"}});
  }
  const std::unique_ptr<StoreWriter> writer = Writer();
  writer->Write(records);
  const std::unique_ptr<StoreReader> reader = Reader();

  std::vector<std::pair<int64_t, std::string>> seen;
  std::optional<EventCursor> cursor;
  do {
    const EventPage page = reader->LatestEvents(10, std::nullopt, cursor);
    for (const StoredEvent& event : page.events) seen.emplace_back(event.receivedAtMs, event.csid + event.event);
    cursor = page.next;
  } while (cursor);
  EXPECT_EQ(seen.size(), records.size());
  EXPECT_TRUE(std::is_sorted(seen.rbegin(), seen.rend(),
                             [](const auto& a, const auto& b) { return a.first < b.first; }));
  const std::set<std::pair<int64_t, std::string>> distinct(seen.begin(), seen.end());
  EXPECT_EQ(distinct.size(), records.size());
  EXPECT_EQ(reader->LatestEvents(100, "203").events.size(), 8u);
  EXPECT_EQ(reader->LatestEvents(100, "203").events[0].extra, "4.2.1.907");

  std::vector<std::string> clients;
  std::optional<std::string> after;
  do {
    const ClientPage page = reader->Clients(3, after);
    for (const ClientRow& row : page.clients) {
      clients.push_back(row.cid);
      EXPECT_GT(row.events, 0);
      EXPECT_GT(row.runs, 0);
    }
    after = page.next;
  } while (after);
  EXPECT_EQ(clients, (std::vector<std::string>{"200", "201", "202", "203", "204", "205", "206"}));

  size_t runs = 0;
  std::optional<RunCursor> runCursor;
  int64_t last = INT64_MAX;
  do {
    const RunPage page = reader->ClientRuns("200", 2, runCursor);
    for (const StoredRun& run : page.runs) {
      EXPECT_LE(run.firstAtMs, last);
      last = run.firstAtMs;
      EXPECT_EQ(run.release, "4.2.1.907");
      ++runs;
    }
    runCursor = page.next;
  } while (runCursor);
  EXPECT_EQ(static_cast<int64_t>(runs), reader->ClientSummary("200", {}).runs);

  int64_t previous = INT64_MIN;
  EXPECT_EQ(reader->ExportEvents({}, std::nullopt,
                                 [&](const StoredEvent& event) {
                                   EXPECT_GE(event.receivedAtMs, previous);
                                   previous = event.receivedAtMs;
                                   return true;
                                 }),
            57);
  int handed = 0;
  reader->ExportEvents({}, std::nullopt, [&](const StoredEvent&) { return ++handed < 5; });
  EXPECT_EQ(handed, 5) << "the export stops when its reader goes";
  EXPECT_EQ(reader->ExportEvents({kLifecycleStart + 3000, kLifecycleStart + 6000}, std::string("201"), [](const StoredEvent&) { return true; }),
            1);
}

TEST_P(StoreListTest, RepairReportsByFileAllTimeAndInAWindow) {
  std::vector<StampedRecord> records;
  int64_t seq = 0;
  for (int day = 0; day < 3; ++day) {
    for (const char* name : {"a.dll", "b.dll", "b.dll", "c.dll", "c.dll", "c.dll"}) {
      records.push_back({{3, ++seq}, RepairRecord{kLifecycleStart + day * kDayMs + seq * 1000, "p", name, "6.1", "1"}});
    }
  }
  Writer()->Write(records);
  const std::unique_ptr<StoreReader> reader = Reader();
  const auto names = [](const std::vector<FileRepairCount>& files) {
    std::vector<std::pair<std::string, int64_t>> out;
    for (const FileRepairCount& file : files) out.emplace_back(file.fileName, file.reports);
    return out;
  };
  EXPECT_EQ(names(reader->RepairReportsByFile({}, 2)),
            (std::vector<std::pair<std::string, int64_t>>{{"c.dll", 9}, {"b.dll", 6}}));
  // The second day whole, and the first two reports of the third; ties by name.
  EXPECT_EQ(names(reader->RepairReportsByFile({kLifecycleStart + kDayMs, kLifecycleStart + 2 * kDayMs + 15000}, 10)),
            (std::vector<std::pair<std::string, int64_t>>{{"b.dll", 3}, {"c.dll", 3}, {"a.dll", 2}}));
  EXPECT_EQ(reader->Summary({kLifecycleStart + kDayMs, kLifecycleStart + 2 * kDayMs + 15000}).repairReports, 8);
}

QORA_STORE_BOTH_DATABASES(StoreLifecycleTest);
QORA_STORE_BOTH_DATABASES(StoreListTest);

}  // namespace
}  // namespace qora::collector::test
