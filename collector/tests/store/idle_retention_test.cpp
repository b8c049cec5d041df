// Retention of the rows kept per run, client and repaired file: a flood of forged ids leaves nothing
// once the window has passed, the totals keep counting it, and a run forgotten that speaks again is
// counted anew where its event falls.
#include <map>

#include "events/utc_time.h"
#include "store/store_test.h"

namespace qora::collector::test {
namespace {

const int64_t kFloodDay = *ParseUtc("2026-03-01T00:00:00Z");
constexpr int kRetainDays = 30;
const int64_t kNow = kFloodDay + 41 * kDayMs;
const int64_t kCutoff = kNow - kRetainDays * kDayMs;
constexpr int64_t kBatch = 1000;  // as the forwarder deletes

class IdleRetentionTest : public StoreTest {
 protected:
  // Retention as the forwarder runs it, to the end: raw rows, then the idle ones, a batch at a time.
  int64_t RetainAll(StoreWriter& writer) {
    int64_t deleted = 0;
    for (;;) {
      const int64_t raw = writer.DeleteBefore(kCutoff, kBatch);
      const int64_t idle = writer.DeleteIdleBefore(kCutoff, kBatch);
      // Runs, clients, their counts by state (one each here) and repaired files: a batch of each.
      EXPECT_LE(idle, 4 * kBatch);
      deleted += raw + idle;
      if (raw + idle == 0) return deleted;
    }
  }
};

// What the pages read from the totals, for all time and for windows older than the retention.
struct TotalsSeen {
  HealthTotals allTime;
  std::vector<DayHealth> days;
  std::map<std::string, HealthSummary> releases;
  HealthTotals floodDay;
  std::map<std::string, HealthSummary> floodDayReleases;
  std::vector<std::pair<std::string, int64_t>> floodDayFiles;
};

TotalsSeen ReadTotals(StoreReader& reader) {
  const TimeWindow floodDay{kFloodDay, kFloodDay + kDayMs};
  TotalsSeen seen;
  seen.allTime = reader.Summary({});
  seen.days = reader.DailySeries({}, std::nullopt);
  for (const ReleaseHealth& release : reader.HealthByRelease({}, std::nullopt)) {
    seen.releases[release.release] = release.health;
  }
  seen.floodDay = reader.Summary(floodDay);
  for (const ReleaseHealth& release : reader.HealthByRelease(floodDay, std::nullopt)) {
    seen.floodDayReleases[release.release] = release.health;
  }
  for (const FileRepairCount& file : reader.RepairReportsByFile(floodDay, 100000)) {
    seen.floodDayFiles.emplace_back(file.fileName, file.reports);
  }
  return seen;
}

void ExpectSameTotals(const TotalsSeen& after, const TotalsSeen& before) {
  ExpectSameSummary(after.allTime.health, before.allTime.health, "all time");
  EXPECT_EQ(after.allTime.repairReports, before.allTime.repairReports);
  ExpectSameDays(after.days, before.days, "by day");
  ASSERT_EQ(after.releases.size(), before.releases.size());
  for (const auto& [release, health] : before.releases) {
    ExpectSameSummary(after.releases.at(release), health, "release " + release);
  }
  ExpectSameSummary(after.floodDay.health, before.floodDay.health, "the flood's day");
  EXPECT_EQ(after.floodDay.repairReports, before.floodDay.repairReports);
  ASSERT_EQ(after.floodDayReleases.size(), before.floodDayReleases.size());
  for (const auto& [release, health] : before.floodDayReleases) {
    ExpectSameSummary(after.floodDayReleases.at(release), health, "the flood's day, release " + release);
  }
  EXPECT_EQ(after.floodDayFiles, before.floodDayFiles);
}

TEST_P(IdleRetentionTest, TwentyThousandForgedClientsLeaveNoRowOnceTheWindowHasPassed) {
  // One address forges a client id per event, and a file name per repair report, all on one day.
  constexpr int kForged = 20000;
  constexpr int kForgedFiles = 2000;
  std::vector<StampedRecord> flood;
  for (int i = 0; i < kForged; ++i) {
    const int64_t at = kFloodDay + i * 4000;  // spread over the day, so that hours and days both count
    flood.push_back({{7, i + 1}, EventRecord{at, "203.0.113.9", std::to_string(5000000 + i), std::to_string(9000 + i),
                                             i % 3 ? "monitor_start" : "monitor_clean", i % 2 ? "4.2.1.907" : ""}});
  }
  for (int i = 0; i < kForgedFiles; ++i) {
    flood.push_back({{7, kForged + i + 1},
                     RepairRecord{kFloodDay + i * 40000, "203.0.113.9", "forged" + std::to_string(i) + ".dll",
                                  "6.1", "1"}});
  }
  // An honest client with a run that began on the flood's day and still pings, and a file still reported.
  const int64_t late = kNow - kDayMs;
  const std::vector<StampedRecord> honest = {
      {{8, 1}, EventRecord{kFloodDay + 5, "198.51.100.4", "42", "4242", "monitor_start", "4.3.0.12"}},
      {{8, 2}, EventRecord{late, "198.51.100.4", "42", "4242", "monitor_ping", "4.3.0.12"}},
      {{8, 3}, RepairRecord{late, "198.51.100.4", "qora.dll", "6.1", "1"}},
  };
  const std::unique_ptr<StoreWriter> writer = Writer();
  for (size_t at = 0; at < flood.size(); at += kBatch) {
    writer->Write({flood.begin() + static_cast<long>(at),
                   flood.begin() + static_cast<long>(std::min(flood.size(), at + kBatch))});
  }
  writer->Write(honest);
  const std::unique_ptr<StoreReader> reader = Reader();
  const TotalsSeen before = ReadTotals(*reader);
  ASSERT_EQ(before.allTime.health.runs, kForged + 1);
  ASSERT_EQ(reader->Clients(kForged + 10).clients.size(), static_cast<size_t>(kForged + 1));

  const int64_t deleted = RetainAll(*writer);
  // Raw events and reports (the honest run's first event among them); a run, a client and its count by
  // state per forged id; a file per forged name.
  EXPECT_EQ(deleted, kForged + kForgedFiles + 1 + 3 * kForged + kForgedFiles);

  const ClientPage clients = reader->Clients(kForged + 10);
  ASSERT_EQ(clients.clients.size(), 1u) << "only the client that still speaks";
  EXPECT_EQ(clients.clients[0].cid, "42");
  EXPECT_EQ(clients.clients[0].runs, 1);
  for (const char* cid : {"5000000", "5012345", "5019999"}) {
    EXPECT_TRUE(reader->ClientRuns(cid, 10).runs.empty()) << cid;
    EXPECT_EQ(reader->ClientSummary(cid, {}).runs, 0) << cid;
  }
  const RunPage honestRuns = reader->ClientRuns("42", 10);
  ASSERT_EQ(honestRuns.runs.size(), 1u) << "a run older than the window that still pings stays";
  EXPECT_EQ(honestRuns.runs[0].firstAtMs, kFloodDay + 5);
  EXPECT_EQ(honestRuns.runs[0].state, "open");
  const std::vector<FileRepairCount> files = reader->RepairReportsByFile({}, 100000);
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].fileName, "qora.dll");

  ExpectSameTotals(ReadTotals(*reader), before);
  EXPECT_EQ(RetainAll(*writer), 0) << "nothing older is left";
}

TEST_P(IdleRetentionTest, ARunForgottenThatSpeaksAgainCountsAnewWhereItsEventFalls) {
  // Silent for longer than the window (the agent pings a live run every few minutes), then its end.
  const std::unique_ptr<StoreWriter> writer = Writer();
  writer->Write({{{9, 1}, EventRecord{kFloodDay + 1000, "p", "61", "6100", "monitor_start", "4.2.1.907"}},
                 {{9, 2}, EventRecord{kFloodDay + 2000, "p", "61", "6101", "monitor_start", "4.2.1.907"}},
                 {{9, 3}, EventRecord{kFloodDay + 3000, "p", "61", "6101", "monitor_caught_crash", "4.2.1.907"}}});
  const std::unique_ptr<StoreReader> reader = Reader();
  const std::vector<DayHealth> daysBefore = reader->DailySeries({}, std::nullopt);
  EXPECT_EQ(RetainAll(*writer), 3 + 2 + 1 + 2);  // events, runs, the client, its counts by state

  writer->Write({{{9, 4}, EventRecord{kNow, "p", "61", "6100", "monitor_clean", ""}}});
  // The old day keeps the run as it was when forgotten; the run's end counts as a run of its own day.
  const std::vector<DayHealth> days = reader->DailySeries({}, std::nullopt);
  ASSERT_EQ(days.size(), 42u);
  ExpectSameDays({days.front()}, daysBefore, "the forgotten run's day");
  EXPECT_EQ(days.back().dayStartMs, kNow);
  EXPECT_EQ(days.back().outcomes, (std::map<std::string, int64_t>{{"monitor_clean", 1}}));
  EXPECT_EQ(days.back().open, 0);
  const HealthSummary all = reader->Summary({}).health;
  EXPECT_EQ(all.runs, 3);
  EXPECT_EQ(all.open, 1);
  const RunPage runs = reader->ClientRuns("61", 10);
  ASSERT_EQ(runs.runs.size(), 1u);
  EXPECT_EQ(runs.runs[0].firstAtMs, kNow);
  EXPECT_EQ(runs.runs[0].state, "monitor_clean");
  EXPECT_EQ(reader->ClientSummary("61", {}).runs, 1) << "the client starts afresh too";
}

TEST_P(IdleRetentionTest, AClientStaysWhileAnyOfItsRunsDoes) {
  // Retention yields to new records between its batches: an event may reach a run that the next batch
  // would have deleted, and move it between states in its client's counts.
  const std::unique_ptr<StoreWriter> writer = Writer();
  for (int run = 0; run < 3; ++run) {
    const std::string csid = std::to_string(7000 + run);
    writer->Write({{{10, run + 1}, EventRecord{kFloodDay + run, "p", "70", csid, "monitor_start"}}});
  }
  EXPECT_EQ(writer->DeleteIdleBefore(kCutoff, 1), 1) << "the oldest run alone; its client keeps two";
  writer->Write({{{10, 4}, EventRecord{kNow, "p", "70", "7002", "monitor_clean"}}});
  while (writer->DeleteIdleBefore(kCutoff, 1) > 0) {
  }
  const HealthSummary client = Reader()->ClientSummary("70", {});
  EXPECT_EQ(client.runs, 3) << "every run it ever had, as the totals count them";
  EXPECT_EQ(client.open, 2);
  EXPECT_EQ(client.outcomes, (std::map<std::string, int64_t>{{"monitor_clean", 1}}));
  const ClientPage clients = Reader()->Clients(10);
  ASSERT_EQ(clients.clients.size(), 1u);
  EXPECT_EQ(clients.clients[0].runs, 3);
}

QORA_STORE_BOTH_DATABASES(IdleRetentionTest);

}  // namespace
}  // namespace qora::collector::test
