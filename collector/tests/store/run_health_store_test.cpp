// The run-health rules, kept by the store as events arrive, against the same rules applied to the
// events one by one (GroupRuns, Summarize, HealthByDay): all time, windows, one client, and with the
// events split between two writers that share the database.
#include <algorithm>
#include <climits>
#include <thread>

#include "events/daily_health.h"
#include "events/run_merge.h"
#include "events/utc_time.h"
#include "store/sql_statements.h"
#include "store/store_error.h"
#include "store/store_test.h"

namespace qora::collector::test {
namespace {

const int64_t kStart = *ParseUtc("2026-03-01T00:00:00Z");

// Writes the events in batches of random sizes, in the (shuffled) order given.
void WriteInBatches(StoreWriter& writer, const std::vector<TestEvent>& events, std::mt19937& random) {
  for (size_t at = 0; at < events.size();) {
    const size_t size = std::min(events.size() - at, static_cast<size_t>(1 + random() % 150));
    writer.Write(Stamped({events.begin() + static_cast<long>(at), events.begin() + static_cast<long>(at + size)}));
    at += size;
  }
}

std::vector<Run> RunsIn(const std::vector<Run>& runs, const TimeWindow& window, const std::string* cid = nullptr) {
  std::vector<Run> kept;
  for (const Run& run : runs) {
    if (window.sinceMs && run.firstAtMs < *window.sinceMs) continue;
    if (window.untilMs && run.firstAtMs >= *window.untilMs) continue;
    if (cid && run.cid != *cid) continue;
    kept.push_back(run);
  }
  return kept;
}

// The store's view against the model's, for every view the pages use.
void ExpectStoreAgreesWithModel(StoreReader& reader, const std::vector<Run>& model) {
  ExpectSameSummary(reader.Summary({}).health, Summarize(model), "all time");
  ExpectSameDays(reader.DailySeries({}, std::nullopt), HealthByDay(model), "all time by day");
  const std::vector<TimeWindow> windows = {
      {kStart + kDayMs, kStart + 3 * kDayMs},                    // whole days
      {kStart + kDayMs / 3, kStart + 4 * kDayMs + 12345},        // both ends inside a day
      {kStart + 2 * kDayMs + 5000, std::nullopt},                // open end
      {std::nullopt, kStart + kDayMs + 1},                       // open start
      {kStart + 2 * kDayMs + 100, kStart + 2 * kDayMs + 50000},  // within one day
  };
  for (const TimeWindow& window : windows) {
    const std::string what = "window " + FormatUtc(window.sinceMs.value_or(0)) + " to " +
                             FormatUtc(window.untilMs.value_or(0));
    ExpectSameSummary(reader.Summary(window).health, Summarize(RunsIn(model, window)), what);
    ExpectSameDays(reader.DailySeries(window, std::nullopt), HealthByDay(RunsIn(model, window)), what + " by day");
  }
  for (const std::string cid : {"100", "107", "0", ""}) {
    ExpectSameSummary(reader.ClientSummary(cid, {}), Summarize(RunsIn(model, {}, &cid)), "client " + cid);
    const TimeWindow window{kStart + kDayMs / 2, kStart + 3 * kDayMs};
    ExpectSameSummary(reader.ClientSummary(cid, window), Summarize(RunsIn(model, window, &cid)),
                      "client " + cid + " in a window");
    ExpectSameDays(reader.DailySeries(window, cid), HealthByDay(RunsIn(model, window, &cid)), "client " + cid + " by day");
  }
}

class RunHealthStoreTest : public StoreTest {};

TEST_P(RunHealthStoreTest, TheRuleTableGivesWhatGroupRunsGives) {
  // The events of the run-health unit test, whose expectations are spelled out there.
  const char* rows[][4] = {
      {"52", "731", "monitor_start"},  {"52", "731", "monitor_ping"},        {"52", "732", "monitor_start"},
      {"52", "731", "monitor_caught_crash"}, {"52", "731", "monitor_caught_crash"}, {"52", "731", "monitor_clean"},
      {"52", "732", "monitor_clean"},  {"53", "731", "monitor_start"},       {"0", "0", "monitor_never_got_client_session_info"},
      {"0", "0", "monitor_never_got_client_session_info"}, {"0", "0", "monitor_disappeared_clean_shutdown"},
      {"731", "", "monitor_disappeared_clean_shutdown"}, {"731", "", "monitor_disappeared_clean_shutdown"},
  };
  std::vector<TestEvent> events;
  for (size_t i = 0; i < std::size(rows); ++i) {
    events.push_back(TestEvent{RecordId{1, static_cast<int64_t>(i + 1)},
                               EventRecord{kStart + static_cast<int64_t>(i), "127.0.0.1", rows[i][0], rows[i][1], rows[i][2]}});
  }
  // Newest first: every later event reaches the store before the earlier ones.
  std::vector<TestEvent> backwards(events.rbegin(), events.rend());
  for (const TestEvent& event : backwards) Writer()->Write(Stamped({event}));
  const HealthTotals totals = Reader()->Summary({});
  EXPECT_EQ(totals.health.runs, 8);
  EXPECT_EQ(totals.health.open, 1);
  EXPECT_EQ(totals.health.neverGotSession, 2);
  EXPECT_EQ(totals.health.outcomes, (std::map<std::string, int64_t>{{"monitor_caught_crash", 1},
                                                                    {"monitor_clean", 1},
                                                                    {"monitor_disappeared_clean_shutdown", 3}}));
  ExpectSameSummary(totals.health, Summarize(ModelRuns(events)), "rule table");
}

TEST_P(RunHealthStoreTest, RandomRunsInRandomBatchesGiveWhatGroupRunsGives) {
  std::mt19937 random(20260301);
  const std::vector<TestEvent> events = MakeRuns(random, 600, kStart, 6, 77);
  WriteInBatches(*Writer(), events, random);
  ExpectStoreAgreesWithModel(*Reader(), ModelRuns(events));
}

TEST_P(RunHealthStoreTest, ABatchWrittenTwiceIsStoredOnce) {
  std::mt19937 random(7);
  const std::vector<TestEvent> events = MakeRuns(random, 80, kStart, 2, 5);
  const std::unique_ptr<StoreWriter> writer = Writer();
  const std::vector<StampedRecord> batch = Stamped(events);
  const WriteOutcome first = writer->Write(batch);
  EXPECT_EQ(first.stored, static_cast<int64_t>(events.size()));
  // Half of it again (a crash between commit and trim), then all of it again.
  const WriteOutcome again = writer->Write({batch.begin(), batch.begin() + static_cast<long>(batch.size() / 2)});
  EXPECT_EQ(again.stored, 0);
  EXPECT_EQ(again.duplicates, static_cast<int64_t>(batch.size() / 2));
  EXPECT_EQ(writer->Write(batch).stored, 0);
  const std::unique_ptr<StoreReader> reader = Reader();
  ExpectStoreAgreesWithModel(*reader, ModelRuns(events));
  EXPECT_EQ(reader->ExportEvents({}, std::nullopt, [](const StoredEvent&) { return true; }),
            static_cast<int64_t>(events.size()));
}

TEST_P(RunHealthStoreTest, TwoWritersSharingTheDatabaseGiveWhatOneGives) {
  std::mt19937 random(42);
  std::vector<TestEvent> events = MakeRuns(random, 500, kStart, 5, 0);
  // Each event goes to one of two collectors at random, with that collector's ids.
  std::vector<TestEvent> first, second;
  for (TestEvent& event : events) {
    std::vector<TestEvent>& side = random() % 2 ? first : second;
    event.id = RecordId{&side == &first ? 1111 : 2222, static_cast<int64_t>(side.size() + 1)};
    side.push_back(event);
  }
  std::mt19937 randomA(1), randomB(2);
  const std::unique_ptr<StoreWriter> writerA = Writer();
  const std::unique_ptr<StoreWriter> writerB = Writer();
  std::thread a([&] { WriteInBatches(*writerA, first, randomA); });
  std::thread b([&] { WriteInBatches(*writerB, second, randomB); });
  a.join();
  b.join();
  ExpectStoreAgreesWithModel(*Reader(), ModelRuns(events));
}

TEST_P(RunHealthStoreTest, AnEarlierFinalEventArrivingLaterTakesOverAndMovesTheTotals) {
  const std::unique_ptr<StoreWriter> writer = Writer();
  const std::unique_ptr<StoreReader> reader = Reader();
  const int64_t day2 = kStart + kDayMs;
  writer->Write({{RecordId{9, 2}, EventRecord{day2 + 5000, "p", "1", "10", "monitor_caught_crash"}}});
  EXPECT_EQ(reader->Summary({}).health.outcomes, (std::map<std::string, int64_t>{{"monitor_caught_crash", 1}}));
  ASSERT_EQ(reader->DailySeries({}, std::nullopt).size(), 1u);
  // From another collector: the run's start a day earlier, and a clean end before the crash report.
  writer->Write({{RecordId{3, 1}, EventRecord{kStart + 1, "p", "1", "10", "monitor_start"}},
                 {RecordId{3, 2}, EventRecord{day2 + 4000, "p", "1", "10", "monitor_clean"}}});
  const HealthSummary summary = reader->Summary({}).health;
  EXPECT_EQ(summary.runs, 1);
  EXPECT_EQ(summary.outcomes, (std::map<std::string, int64_t>{{"monitor_clean", 1}}));
  const std::vector<DayHealth> days = reader->DailySeries({}, std::nullopt);
  ASSERT_EQ(days.size(), 1u);
  EXPECT_EQ(days[0].dayStartMs, kStart);
  EXPECT_EQ(reader->ClientSummary("1", {}).outcomes, (std::map<std::string, int64_t>{{"monitor_clean", 1}}));
  // The same millisecond: the smaller record id wins, whichever arrives first.
  writer->Write({{RecordId{8, 1}, EventRecord{day2 + 4000, "p", "1", "10", "monitor_error"}}});
  EXPECT_EQ(reader->Summary({}).health.outcomes, (std::map<std::string, int64_t>{{"monitor_clean", 1}}));
  writer->Write({{RecordId{2, 1}, EventRecord{day2 + 4000, "p", "1", "10", "monitor_error"}}});
  EXPECT_EQ(reader->Summary({}).health.outcomes, (std::map<std::string, int64_t>{{"monitor_error", 1}}));
}

// Runs by release and state, counted from the runs table itself: what the release totals must add up to.
std::map<std::string, std::map<std::string, int64_t>> ReleaseStatesFromRuns(const std::string& url,
                                                                           const TimeWindow& window) {
  const std::unique_ptr<SqlSession> session = OpenSession(url, SessionRole::Reader);
  SqlTransaction transaction(*session, TransactionKind::Read);
  const SqlResult rows = session->Run(
      Query::ReleaseRunTotals, {window.sinceMs.value_or(INT64_MIN), window.untilMs.value_or(INT64_MAX), int64_t{1000}});
  transaction.Commit();
  std::map<std::string, std::map<std::string, int64_t>> counts;
  for (size_t r = 0; r < rows.size(); ++r) counts[rows.Text(r, 0)][rows.Text(r, 1)] += rows.Int(r, 2);
  return counts;
}

// Windows whose ends fall on days, on hours and inside hours, each against the runs counted one by
// one: the summary, the days, two clients, and the releases.
void ExpectWindowsAgreeWithRuns(StoreReader& reader, const std::string& url,
                                const std::vector<qora::collector::Run>& model) {
  const int64_t minute = 60000;
  struct WindowCase {
    const char* name;
    TimeWindow window;
  };
  const WindowCase cases[] = {
      {"all time", {}},
      {"aligned to days", {kStart + kDayMs, kStart + 2 * kDayMs}},
      {"aligned to hours", {kStart + 5 * kHourMs, kStart + kDayMs + 7 * kHourMs}},
      {"mid-hour to mid-hour across a day", {kStart + 5 * kHourMs + 17 * minute, kStart + 2 * kDayMs + 3 * kHourMs + 41 * minute}},
      {"mid-hour within one day", {kStart + kDayMs + 2 * kHourMs + 5 * minute, kStart + kDayMs + 9 * kHourMs + 1}},
      {"across midnight mid-hour", {kStart + kDayMs - 90 * minute - 7, kStart + kDayMs + 70 * minute + 3}},
      {"across midnight within an hour", {kStart + 2 * kDayMs - 13 * minute, kStart + 2 * kDayMs + 11 * minute}},
      {"within one hour", {kStart + 30 * kHourMs + 5 * minute, kStart + 30 * kHourMs + 50 * minute}},
      {"empty", {kStart + kDayMs + 5 * minute, kStart + kDayMs + 5 * minute}},
      {"open start, mid-hour end", {std::nullopt, kStart + kDayMs + 13 * kHourMs + 29 * minute}},
      {"mid-hour start, open end", {kStart + 2 * kDayMs + 22 * kHourMs + 1, std::nullopt}},
  };
  for (const WindowCase& row : cases) {
    const std::string what = row.name;
    ExpectSameSummary(reader.Summary(row.window).health, Summarize(RunsIn(model, row.window)), what);
    ExpectSameDays(reader.DailySeries(row.window, std::nullopt), HealthByDay(RunsIn(model, row.window)),
                   what + ", by day");
    for (const std::string cid : {"101", "0"}) {
      ExpectSameSummary(reader.ClientSummary(cid, row.window), Summarize(RunsIn(model, row.window, &cid)),
                        what + ", client " + cid);
    }
    // By release: the totals against the runs counted one by one.
    std::map<std::string, HealthSummary> direct;
    for (const auto& [release, states] : ReleaseStatesFromRuns(url, row.window)) {
      HealthSummary& health = direct[release];
      for (const auto& [state, runs] : states) {
        health.runs += runs;
        if (state == kOpenState) health.open += runs;
        if (state.rfind("monitor_", 0) == 0) health.outcomes[state] += runs;
      }
    }
    std::map<std::string, HealthSummary> totals;
    for (const ReleaseHealth& release : reader.HealthByRelease(row.window, std::nullopt)) {
      totals[release.release] = release.health;
    }
    ASSERT_EQ(totals.size(), direct.size()) << what;
    for (const auto& [release, health] : direct) {
      EXPECT_EQ(totals[release].runs, health.runs) << what << ", release " << release;
      EXPECT_EQ(totals[release].open, health.open) << what << ", release " << release;
      EXPECT_EQ(totals[release].outcomes, health.outcomes) << what << ", release " << release;
    }
  }
}

TEST_P(RunHealthStoreTest, AWindowWithPartialEdgesCountsWhatTheRunsDirectlyGive) {
  std::mt19937 random(20261217);
  // Dense enough that every hour holds runs: the edges and the whole hours both count.
  const std::vector<TestEvent> events = MakeRuns(random, 1500, kStart, 3, 91, 4);
  WriteInBatches(*Writer(), events, random);
  ExpectWindowsAgreeWithRuns(*Reader(), url(), ModelRuns(events));
}

TEST_P(RunHealthStoreTest, AVersion3DatabaseGetsItsHourAndReleaseTotalsFromItsRuns) {
  std::mt19937 random(3);
  const std::vector<TestEvent> events = MakeRuns(random, 1500, kStart, 3, 92, 4);
  WriteInBatches(*Writer(), events, random);
  // Back to what version 3 had: its runs and daily totals, none of the hourly or release totals (and
  // none of the later versions' changes).
  Execute({"DROP TABLE run_hours", "DROP TABLE release_days", "DROP TABLE release_states", "DROP INDEX runs_first_at",
           "CREATE INDEX runs_first_at ON runs (first_at_ms)", "DROP TABLE alert_claims",
           "ALTER TABLE crashes DROP COLUMN group_pending", "ALTER TABLE crash_groups DROP COLUMN announced",
           "DROP INDEX crashes_kept", "DROP INDEX crashes_group_kept",
           "ALTER TABLE crashes DROP COLUMN dump_dropped_at_ms", "DROP INDEX crash_group_releases_release",
           "DROP TABLE crash_group_history",
           "DROP INDEX crash_groups_state", "ALTER TABLE crash_groups DROP COLUMN state",
           "ALTER TABLE crash_groups DROP COLUMN resolved_in", "ALTER TABLE crash_groups DROP COLUMN release_named",
           "ALTER TABLE crash_groups DROP COLUMN regressed_in", "DROP TABLE crash_jobs", "DROP TABLE crash_modules",
           "DROP TABLE crash_group_moves", "ALTER TABLE crashes DROP COLUMN stack",
           "ALTER TABLE crash_groups DROP COLUMN function_name", "DELETE FROM schema_version WHERE version >= 4"});
  EXPECT_THROW(Reader()->Summary({}), StoreError);  // readers never migrate
  Writer();
  ExpectWindowsAgreeWithRuns(*Reader(), url(), ModelRuns(events));
}

QORA_STORE_BOTH_DATABASES(RunHealthStoreTest);

}  // namespace
}  // namespace qora::collector::test
