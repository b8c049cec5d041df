#include <algorithm>
#include <tuple>

#include "store/store_test.h"

namespace qora::collector::test {

std::vector<TestEvent> MakeRuns(std::mt19937& random, int runs, int64_t startMs, int days, int64_t origin,
                                int clients) {
  const auto pick = [&random](int below) { return std::uniform_int_distribution<int>(0, below - 1)(random); };
  const char* finals[] = {"monitor_clean", "monitor_clean", "monitor_clean", "monitor_caught_crash",
                          "monitor_caught_last_chance_exception", "monitor_error", "monitor_disappeared_killed_by_tm"};
  const char* releases[] = {"4.2.1.907", "4.2.1.908", "4.3.0.12", ""};
  std::vector<EventRecord> records;
  for (int r = 0; r < runs; ++r) {
    const std::string cid = std::to_string(100 + pick(clients));
    int64_t at = startMs + std::uniform_int_distribution<int64_t>(0, days * int64_t{86400000} - 1)(random);
    const std::string release = releases[pick(4)];
    const int kind = pick(10);
    if (kind == 0) {  // no session: one event, a run of its own
      const char* lone[] = {"monitor_never_got_client_session_info", "monitor_disappeared", "monitor_start"};
      records.push_back(EventRecord{at, "10.0.0.1", pick(2) ? "0" : cid, pick(2) ? "0" : "", lone[pick(3)], release});
      continue;
    }
    const std::string csid = std::to_string(1000000 + r);
    records.push_back(EventRecord{at, "10.0.0.1", cid, csid, "monitor_start", release});
    for (int p = pick(4); p > 0; --p) {
      at += 1 + pick(600000);
      records.push_back(EventRecord{at, "10.0.0.1", cid, csid, "monitor_ping", release});
    }
    if (kind == 1) continue;  // still open
    at += 1 + pick(600000);
    const std::string final = finals[pick(7)];
    records.push_back(EventRecord{at, "10.0.0.1", cid, csid, final, release});
    if (kind == 2) records.push_back(EventRecord{at + 1 + pick(5000), "10.0.0.1", cid, csid, final, release});
    if (kind == 3) records.push_back(EventRecord{at + 1 + pick(5000), "10.0.0.1", cid, csid, "monitor_clean", ""});
  }
  std::shuffle(records.begin(), records.end(), random);
  std::vector<TestEvent> events;
  for (size_t i = 0; i < records.size(); ++i) {
    events.push_back(TestEvent{RecordId{origin, static_cast<int64_t>(i + 1)}, records[i]});
  }
  return events;
}

std::vector<Run> ModelRuns(std::vector<TestEvent> events) {
  std::sort(events.begin(), events.end(), [](const TestEvent& a, const TestEvent& b) {
    return std::tie(a.record.receivedAtMs, a.id.origin, a.id.seq) <
           std::tie(b.record.receivedAtMs, b.id.origin, b.id.seq);
  });
  std::vector<StoredEvent> stored;
  for (const TestEvent& e : events) {
    stored.push_back(StoredEvent{e.record.receivedAtMs, e.record.peer, e.record.cid, e.record.csid, e.record.event,
                                 e.record.extra});
  }
  return GroupRuns(stored);
}

std::vector<StampedRecord> Stamped(const std::vector<TestEvent>& events) {
  std::vector<StampedRecord> records;
  for (const TestEvent& e : events) records.push_back(StampedRecord{e.id, e.record});
  return records;
}

void ExpectSameSummary(const HealthSummary& store, const HealthSummary& model, const std::string& what) {
  EXPECT_EQ(store.runs, model.runs) << what;
  EXPECT_EQ(store.open, model.open) << what;
  EXPECT_EQ(store.neverGotSession, model.neverGotSession) << what;
  EXPECT_EQ(store.outcomes, model.outcomes) << what;
  ASSERT_EQ(store.crashFreeRate.has_value(), model.crashFreeRate.has_value()) << what;
  if (store.crashFreeRate) {
    EXPECT_DOUBLE_EQ(*store.crashFreeRate, *model.crashFreeRate) << what;
  }
}

void ExpectSameDays(const std::vector<DayHealth>& store, const std::vector<DayHealth>& model, const std::string& what) {
  ASSERT_EQ(store.size(), model.size()) << what;
  for (size_t i = 0; i < store.size(); ++i) {
    EXPECT_EQ(store[i].dayStartMs, model[i].dayStartMs) << what << " day " << i;
    EXPECT_EQ(store[i].outcomes, model[i].outcomes) << what << " day " << i;
    EXPECT_EQ(store[i].open, model[i].open) << what << " day " << i;
    EXPECT_EQ(store[i].neverGotSession, model[i].neverGotSession) << what << " day " << i;
    EXPECT_EQ(store[i].crashFreeRate.has_value(), model[i].crashFreeRate.has_value()) << what << " day " << i;
    if (store[i].crashFreeRate && model[i].crashFreeRate) {
      EXPECT_DOUBLE_EQ(*store[i].crashFreeRate, *model[i].crashFreeRate) << what << " day " << i;
    }
  }
}

}  // namespace qora::collector::test
