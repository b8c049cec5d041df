// The store at volume, for scripts/bench-collector --volume.
//   collector_volume_bench load URL FROM TO        loads events FROM..TO-1 of the synthetic year through
//                                                  the store writer; prints the rate
//   collector_volume_bench measure URL ROUNDS      times each read the pages make, the reads
//                                                  interleaved round by round; prints medians in ms
//   collector_volume_bench export URL              a full CSV export through the cursor; prints the
//                                                  time, the rows and this process's peak memory
// The synthetic year: runs of many clients, each a start, a few pings and mostly a final event
// (some open, some without a session), releases that roll out over the year, days in order. Event n
// is always the same event, so a load can be split into parts.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "events/utc_time.h"
#include "journal/epoch.h"
#include "store/open_store.h"

namespace {

using namespace qora::collector;
using Clock = std::chrono::steady_clock;

const int64_t kYearStart = *ParseUtc("2025-01-01");
constexpr int kDays = 365;
constexpr int kClients = 100000;
constexpr int64_t kEventsPerRun = 4;  // about: start, two pings, a final event
constexpr int64_t kRunsPerBlock = 1000;
// Large batches: a load is one writer with nobody waiting, and each commit syncs.
constexpr size_t kBatch = 50000;

// The events of one block of runs (runs are numbered in the order of their start), time ordered.
std::vector<EventRecord> Block(int64_t block, int64_t totalRuns) {
  std::mt19937_64 random(static_cast<uint64_t>(block) * 7919 + 17);
  const auto pick = [&random](int64_t below) { return static_cast<int64_t>(random() % static_cast<uint64_t>(below)); };
  const char* finals[] = {"monitor_clean", "monitor_clean", "monitor_clean", "monitor_clean", "monitor_clean",
                          "monitor_clean", "monitor_caught_crash", "monitor_caught_last_chance_exception",
                          "monitor_error", "monitor_disappeared_killed_by_tm"};
  std::vector<EventRecord> events;
  for (int64_t r = block * kRunsPerBlock; r < (block + 1) * kRunsPerBlock; ++r) {
    // Runs spread evenly over the year, in order.
    int64_t at = kYearStart + r * (kDays * kDayMs / totalRuns) + pick(60000);
    const int day = static_cast<int>((at - kYearStart) / kDayMs);
    const std::string cid = std::to_string(1000000 + pick(kClients));
    // A new release every two months; a client updates within a few weeks of it.
    const int64_t release = std::max<int64_t>(0, (day - pick(21)) / 60);
    const std::string extra = "4." + std::to_string(release) + ".0." + std::to_string(900 + release);
    if (pick(100) < 3) {
      events.push_back(EventRecord{at, "10.1.2.3", "0", "0", "monitor_never_got_client_session_info", extra});
      events.push_back(EventRecord{at + 1, "10.1.2.3", "0", "0", "monitor_disappeared", extra});
      continue;
    }
    const std::string csid = std::to_string(500000000 + r);
    events.push_back(EventRecord{at, "10.1.2.3", cid, csid, "monitor_start", extra});
    for (int64_t p = pick(4); p > 0; --p) {
      at += 300000 + pick(60000);
      events.push_back(EventRecord{at, "10.1.2.3", cid, csid, "monitor_ping", extra});
    }
    if (pick(100) < 4) continue;  // still open
    at += 1000 + pick(600000);
    const std::string final = finals[pick(10)];
    events.push_back(EventRecord{at, "10.1.2.3", cid, csid, final, extra});
    if (pick(100) < 5) events.push_back(EventRecord{at + 2000, "10.1.2.3", cid, csid, final, extra});  // a retry
  }
  std::sort(events.begin(), events.end(),
            [](const EventRecord& a, const EventRecord& b) { return a.receivedAtMs < b.receivedAtMs; });
  return events;
}

int Load(const std::string& url, int64_t from, int64_t to) {
  // Runs for about ten million events over the year; a load part takes the blocks its events fall in.
  const int64_t totalRuns = 10000000 / kEventsPerRun;
  const std::unique_ptr<StoreWriter> writer = OpenStoreWriter(url);
  const int64_t origin = DrawEpoch();
  int64_t seq = 0;
  int64_t loaded = 0;
  int64_t index = 0;
  const auto start = Clock::now();
  for (int64_t block = 0; index < to; ++block) {
    const std::vector<EventRecord> events = Block(block, totalRuns);
    std::vector<StampedRecord> batch;
    for (const EventRecord& event : events) {
      if (index >= from && index < to) batch.push_back(StampedRecord{RecordId{origin, ++seq}, event});
      ++index;
      if (batch.size() >= kBatch) {
        loaded += writer->Write(batch).stored;
        batch.clear();
      }
    }
    if (!batch.empty()) loaded += writer->Write(batch).stored;
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  std::printf("loaded %lld events in %.1f s (%.0f events/s)\n", static_cast<long long>(loaded), seconds,
              static_cast<double>(loaded) / seconds);
  return 0;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

int Measure(const std::string& url, int rounds) {
  const std::unique_ptr<StoreReader> reader = OpenStoreReader(url);
  const int64_t day = kYearStart + 180 * kDayMs;
  const std::string cid = reader->Clients(1, std::string("1050000")).clients.at(0).cid;
  struct Read {
    const char* name;
    std::function<void()> run;
    std::vector<double> ms;
  };
  std::vector<Read> reads = {
      {"summary, all time", [&] { reader->Summary({}); }, {}},
      {"summary, one day", [&] { reader->Summary({day, day + kDayMs}); }, {}},
      {"summary, a week from mid-day to mid-day", [&] { reader->Summary({day + kDayMs / 2, day + 7 * kDayMs + kDayMs / 3}); }, {}},
      {"summary, one client", [&] { reader->ClientSummary(cid, {}); }, {}},
      {"daily series, all time", [&] { reader->DailySeries({}, std::nullopt); }, {}},
      {"dashboard reads", [&] {
         reader->Summary({});
         reader->DailySeries({}, std::nullopt);
         reader->LatestEvents(25, std::nullopt);
         reader->RepairReportsByFile({}, 50);
         reader->Clients(100);
       }, {}},
      {"client page reads", [&] {
         reader->ClientSummary(cid, {});
         reader->DailySeries({}, cid);
         reader->LatestEvents(25, cid);
         reader->ClientRuns(cid, 50);
       }, {}},
      {"latest events, 100", [&] { reader->LatestEvents(100, std::nullopt); }, {}},
      {"clients, page of 100 mid-list", [&] { reader->Clients(100, std::string("1050000")); }, {}},
  };
  for (int round = 0; round < rounds; ++round) {
    for (Read& read : reads) {
      const auto start = Clock::now();
      read.run();
      read.ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
  }
  for (const Read& read : reads) std::printf("%-42s %9.2f ms\n", read.name, Median(read.ms));
  return 0;
}

std::string Field(const std::string& value) {
  std::string quoted = "\"";
  for (char c : value) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + "\"";
}

int Export(const std::string& url) {
  const std::unique_ptr<StoreReader> reader = OpenStoreReader(url);
  FILE* out = std::fopen("/dev/null", "w");
  const auto start = Clock::now();
  std::string line;
  const int64_t rows = reader->ExportEvents({}, std::nullopt, [&](const StoredEvent& event) {
    line = FormatUtc(event.receivedAtMs) + "," + Field(event.peer) + "," + Field(event.cid) + "," + Field(event.csid) +
           "," + Field(event.event) + "\r\n";
    std::fwrite(line.data(), 1, line.size(), out);
    return true;
  });
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  std::fclose(out);
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("export: %lld rows in %.1f s, peak memory %.0f MB\n", static_cast<long long>(rows), seconds,
              static_cast<double>(usage.ru_maxrss) / 1024.0);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s load URL FROM TO | measure URL ROUNDS | export URL\n", argv[0]);
    return 2;
  }
  const std::string mode = argv[1];
  const std::string url = argv[2];
  try {
    if (mode == "load" && argc == 5) return Load(url, std::atoll(argv[3]), std::atoll(argv[4]));
    if (mode == "measure" && argc == 4) return Measure(url, std::atoi(argv[3]));
    if (mode == "export") return Export(url);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "collector_volume_bench: %s\n", error.what());
    return 1;
  }
  std::fprintf(stderr, "usage: %s load URL FROM TO | measure URL ROUNDS | export URL\n", argv[0]);
  return 2;
}
