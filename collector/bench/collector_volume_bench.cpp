// The store at volume, for scripts/bench-collector --volume.
//   collector_volume_bench load URL FROM TO        loads events FROM..TO-1 of the synthetic history
//                                                  through the store writer; prints the rate
//   collector_volume_bench measure URL ROUNDS      times each read the pages make, the reads
//                                                  interleaved round by round; prints medians in ms
//   collector_volume_bench export URL              a full CSV export through the cursor; prints the
//                                                  time, the rows and this process's peak memory
//   collector_volume_bench windows URL             the windows measured, as query strings for the
//                                                  HTTP reads of the script
// The synthetic history: one product at a steady rate (QORA_VOLUME_DAY_EVENTS events a day, default
// 500,000: about 140,000 runs a day of 200,000 clients), from 2025-01-01 on, so that a larger history
// is more days of the same traffic, never denser days. Each run is a start, a few pings and mostly a
// final event (some open, some without a session); a release every two weeks that clients take up
// within a few days. Event n is always the same event, so a load can be split into parts.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "events/utc_time.h"
#include "journal/epoch.h"
#include "store/open_store.h"

namespace {

using namespace qora::collector;
using Clock = std::chrono::steady_clock;

const int64_t kHistoryStart = *ParseUtc("2025-01-01");
constexpr int kClients = 200000;
constexpr int64_t kRunsPerBlock = 1000;
// Large batches: a load is one writer with nobody waiting, and each commit syncs.
constexpr size_t kBatch = 50000;

int64_t DayEvents() {
  const char* text = std::getenv("QORA_VOLUME_DAY_EVENTS");
  const int64_t events = text ? std::atoll(text) : 500000;
  return std::max<int64_t>(events, 1000);
}

// The events of one block of runs (runs are numbered in the order of their start), time ordered.
std::vector<EventRecord> Block(int64_t block) {
  const int64_t runsPerDay = DayEvents() * 2 / 7;  // a run is about 3.5 events
  std::mt19937_64 random(static_cast<uint64_t>(block) * 7919 + 17);
  const auto pick = [&random](int64_t below) { return static_cast<int64_t>(random() % static_cast<uint64_t>(below)); };
  const char* finals[] = {"monitor_clean", "monitor_clean", "monitor_clean", "monitor_clean", "monitor_clean",
                          "monitor_clean", "monitor_caught_crash", "monitor_caught_last_chance_exception",
                          "monitor_error", "monitor_disappeared_killed_by_tm"};
  std::vector<EventRecord> events;
  for (int64_t r = block * kRunsPerBlock; r < (block + 1) * kRunsPerBlock; ++r) {
    // Runs start at a steady rate, in order.
    int64_t at = kHistoryStart + (r / runsPerDay) * kDayMs + (r % runsPerDay) * kDayMs / runsPerDay + pick(60000);
    const int day = static_cast<int>((at - kHistoryStart) / kDayMs);
    const std::string cid = std::to_string(1000000 + pick(kClients));
    // A new release every two weeks; a client updates within a few days of it.
    const int64_t release = std::max<int64_t>(0, (day - pick(5)) / 14);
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
  const std::unique_ptr<StoreWriter> writer = OpenStoreWriter(url);
  const int64_t origin = DrawEpoch();
  int64_t seq = 0;
  int64_t loaded = 0;
  int64_t index = 0;
  const auto start = Clock::now();
  for (int64_t block = 0; index < to; ++block) {
    const std::vector<EventRecord> events = Block(block);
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

// The windows measured, placed by the history's newest event: the last whole day before the day it
// falls in, a week from mid-day to mid-day (mid-hour too) that ends in that day, and 32 hours from
// mid-hour to mid-hour that end the day before it, so inside a history of two days or more: its two
// partial hours hold runs whatever the history's length (a short history starts inside the week).
struct Windows {
  TimeWindow day;
  TimeWindow week;
  TimeWindow inside;
  std::string cid;  // a client from the middle of the list
};

Windows PlaceWindows(StoreReader& reader) {
  const EventPage latest = reader.LatestEvents(1, std::nullopt);
  if (latest.events.empty()) throw std::runtime_error("the database holds no events");
  const int64_t today = DayStartMs(latest.events.front().receivedAtMs);
  Windows windows;
  windows.day = {today - kDayMs, today};
  windows.week = {today - 7 * kDayMs + kDayMs / 2 + 17 * 60000, today + kDayMs / 3 + 23 * 60000};
  windows.inside = {today - 2 * kDayMs + kDayMs / 2 + 17 * 60000, today - kDayMs + 20 * kHourMs + 23 * 60000};
  windows.cid = reader.Clients(1, std::string("1100000")).clients.at(0).cid;
  return windows;
}

int PrintWindows(const std::string& url) {
  const std::unique_ptr<StoreReader> reader = OpenStoreReader(url);
  const Windows windows = PlaceWindows(*reader);
  std::printf("day since=%s&until=%s\n", FormatUtc(*windows.day.sinceMs).c_str(), FormatUtc(*windows.day.untilMs).c_str());
  std::printf("week since=%s&until=%s\n", FormatUtc(*windows.week.sinceMs).c_str(),
              FormatUtc(*windows.week.untilMs).c_str());
  std::printf("inside since=%s&until=%s\n", FormatUtc(*windows.inside.sinceMs).c_str(),
              FormatUtc(*windows.inside.untilMs).c_str());
  std::printf("client cid=%s\n", windows.cid.c_str());
  return 0;
}

int Measure(const std::string& url, int rounds) {
  const std::unique_ptr<StoreReader> reader = OpenStoreReader(url);
  const Windows windows = PlaceWindows(*reader);
  const std::string& cid = windows.cid;
  struct Read {
    const char* name;
    std::function<void()> run;
    std::vector<double> ms;
  };
  std::vector<Read> reads = {
      {"summary, all time", [&] { reader->Summary({}); }, {}},
      {"summary, one day", [&] { reader->Summary(windows.day); }, {}},
      {"summary, a week from mid-day to mid-day", [&] { reader->Summary(windows.week); }, {}},
      {"summary, 32 h mid-hour to mid-hour inside", [&] { reader->Summary(windows.inside); }, {}},
      {"summary, one client", [&] { reader->ClientSummary(cid, {}); }, {}},
      {"daily series, all time", [&] { reader->DailySeries({}, std::nullopt); }, {}},
      {"health by release, all time", [&] { reader->HealthByRelease({}, std::nullopt); }, {}},
      {"health by release, the week", [&] { reader->HealthByRelease(windows.week, std::nullopt); }, {}},
      // What the dashboard page reads (its latest events are a frame of their own).
      {"dashboard reads", [&] {
         reader->Summary({});
         reader->HealthByRelease({}, std::nullopt);
         reader->DailySeries({}, std::nullopt);
         reader->RepairReportsByFile({}, 50);
         reader->Clients(100);
       }, {}},
      {"dashboard reads, the week", [&] {
         reader->Summary(windows.week);
         reader->HealthByRelease(windows.week, std::nullopt);
         reader->DailySeries(windows.week, std::nullopt);
         reader->RepairReportsByFile(windows.week, 50);
         reader->Clients(100);
       }, {}},
      {"client page reads", [&] {
         reader->Summary({});
         reader->ClientSummary(cid, {});
         reader->HealthByRelease({}, cid);
         reader->DailySeries({}, cid);
         reader->ClientRuns(cid, 50);
       }, {}},
      {"latest events, 25", [&] { reader->LatestEvents(25, std::nullopt); }, {}},
      {"latest events of a client, 25", [&] { reader->LatestEvents(25, cid); }, {}},
      {"clients, page of 100 mid-list", [&] { reader->Clients(100, std::string("1100000")); }, {}},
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
    std::fprintf(stderr, "usage: %s load URL FROM TO | measure URL ROUNDS | export URL | windows URL\n", argv[0]);
    return 2;
  }
  const std::string mode = argv[1];
  const std::string url = argv[2];
  try {
    if (mode == "load" && argc == 5) return Load(url, std::atoll(argv[3]), std::atoll(argv[4]));
    if (mode == "measure" && argc == 4) return Measure(url, std::atoi(argv[3]));
    if (mode == "export") return Export(url);
    if (mode == "windows") return PrintWindows(url);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "collector_volume_bench: %s\n", error.what());
    return 1;
  }
  std::fprintf(stderr, "usage: %s load URL FROM TO | measure URL ROUNDS | export URL | windows URL\n", argv[0]);
  return 2;
}
