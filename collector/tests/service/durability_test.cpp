// The real collector while its database misbehaves, fed the agent's way (connect, send, close or reset,
// never read): PostgreSQL stopped, SQLite locked by another process, the journal full, the collector
// killed in the middle of forwarding a backlog, bytes a database refuses, two collectors on one
// database, retention. What is counted is what was sent, not what was answered.
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <random>
#include <thread>

#include "service/service_test.h"
#include "store/open_store.h"
#include "store/schema.h"
#include "support/private_postgres.h"

namespace qora::collector::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

// A number from the admin listener's /metrics, -1 when it is not there or the request failed.
int64_t MetricOrNone(int adminPort, const std::string& name) {
  try {
    const std::string text = GetText(adminPort, "/metrics");
    const size_t at = text.find("\n" + name + " ");
    if (at == std::string::npos) return -1;
    return std::stoll(text.substr(at + name.size() + 2));
  } catch (const std::exception&) {
    return -1;
  }
}

// Waits (bounded) until the summary counts `runs` runs; requests that fail while the database is
// away are further tries. Gives the last count seen.
int64_t WaitRuns(int port, int64_t runs, std::chrono::seconds most = 60s) {
  const auto deadline = std::chrono::steady_clock::now() + most;
  int64_t seen = -1;
  while (std::chrono::steady_clock::now() < deadline) {
    try {
      seen = GetJson(port, "/api/summary")["runs"].get<int64_t>();
      if (seen >= runs) return seen;
    } catch (const std::exception&) {
    }
    std::this_thread::sleep_for(20ms);
  }
  return seen;
}

// How many times each session id is stored, from the full CSV export.
std::map<std::string, int> StoredSessionCounts(int port) {
  std::map<std::string, int> counts;
  const std::string csv = GetText(port, "/export/events.csv");
  size_t line = csv.find("\r\n") + 2;  // past the head row
  while (line < csv.size()) {
    const size_t end = csv.find("\r\n", line);
    const std::string row = csv.substr(line, end - line);
    // received_at,"peer","cid","csid","event": the fourth field, between its quotes
    size_t field = 0;
    for (int comma = 0; comma < 3; ++comma) field = row.find(',', field) + 1;
    ++counts[row.substr(field + 1, row.find('"', field + 1) - field - 1)];
    line = end + 2;
  }
  return counts;
}

void ExpectEachStoredOnce(int port, int first, int count) {
  const std::map<std::string, int> counts = StoredSessionCounts(port);
  EXPECT_EQ(counts.size(), static_cast<size_t>(count));
  for (int n = first; n < first + count; ++n) {
    const auto found = counts.find(std::to_string(n));
    ASSERT_NE(found, counts.end()) << "sent but not stored: " << n;
    ASSERT_EQ(found->second, 1) << "stored more than once: " << n;
  }
}

// The agent's way: half the senders close at once, half reset. True when the request went out.
bool SendLikeTheAgent(int port, int csid) {
  try {
    SendRaw(port, AgentRequest("77", std::to_string(csid), "monitor_clean"), csid % 2 ? Ending::Reset : Ending::Close);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

// A database of the test's own that it can take away for a while: PostgreSQL on a cluster of its own,
// stopped and started; SQLite held under an exclusive lock by another process (as a backup would).
class DrillTest : public ::testing::TestWithParam<ScratchDatabase::Kind> {
 protected:
  void SetUp() override {
    char path[] = "/tmp/qora-drill-XXXXXX";
    ASSERT_NE(mkdtemp(path), nullptr);
    folder_ = path;
    if (GetParam() == ScratchDatabase::Kind::Postgres) {
      server_ = std::make_unique<PrivatePostgres>();
      url_ = server_->Url("drill");
    } else {
      url_ = "sqlite:" + folder_ + "/events.db";
    }
  }
  void TearDown() override {
    collector_.reset();
    if (locker_) pclose(locker_);
    server_.reset();
    fs::remove_all(folder_);
  }
  void Start(std::vector<std::string> extra = {}) {
    extra.insert(extra.begin(), {"--journal", folder_ + "/journal"});
    collector_ = std::make_unique<CollectorProcess>(url_, extra);
  }
  int port() const { return collector_->port(); }
  int admin() const { return collector_->adminPort(); }

  // The database goes away now, for about `seconds`; EndOutage brings it back once they have passed.
  void BeginOutage(int seconds) {
    if (server_) {
      server_->Stop();
      outageEnds_ = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
      return;
    }
    const std::string script = "import sqlite3, sys, time\n"
                               "c = sqlite3.connect(sys.argv[1], isolation_level=None)\n"
                               "c.execute('BEGIN EXCLUSIVE')\n"
                               "print('locked', flush=True)\n"
                               "time.sleep(float(sys.argv[2]))\n"
                               "c.execute('COMMIT')\n";
    locker_ = popen(("python3 -c \"" + script + "\" " + url_.substr(7) + " " + std::to_string(seconds)).c_str(), "r");
    ASSERT_NE(locker_, nullptr);
    char line[32] = {};
    ASSERT_NE(fgets(line, sizeof line, locker_), nullptr);
    ASSERT_EQ(std::string(line), "locked\n");
    outageEnds_ = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  }
  void EndOutage() {
    std::this_thread::sleep_until(outageEnds_);
    if (server_) {
      server_->Start();
    } else {
      EXPECT_EQ(pclose(locker_), 0);
      locker_ = nullptr;
    }
  }
  // SQLite waits 5 s for a lock before it calls the database busy: a shorter lock is only a delay.
  int OutageSeconds() const { return server_ ? 3 : 7; }

  std::string folder_;
  std::string url_;
  std::unique_ptr<PrivatePostgres> server_;
  FILE* locker_ = nullptr;
  std::chrono::steady_clock::time_point outageEnds_;
  std::unique_ptr<CollectorProcess> collector_;
};

TEST_P(DrillTest, EventsArrivingWhileTheDatabaseIsAwayAreEachStoredOnce) {
  Start();
  std::atomic<bool> sending{true};
  std::atomic<int> sent{0};
  std::atomic<int> failed{0};
  std::thread sender([&] {
    // About a hundred a second, before, during and after the outage.
    for (int csid = 1; sending; ++csid) {
      (SendLikeTheAgent(port(), csid) ? sent : failed)++;
      std::this_thread::sleep_for(10ms);
    }
  });
  std::this_thread::sleep_for(500ms);
  BeginOutage(OutageSeconds());
  const int sentAtOutage = sent;
  if (server_) {
    // The collector notices, says so, and keeps taking events.
    std::string health;
    for (int attempt = 0; attempt < 300 && health.find("database: down") == std::string::npos; ++attempt) {
      int status = 0;
      health = GetText(admin(), "/healthz", &status);
      EXPECT_EQ(status, 200) << health;
      std::this_thread::sleep_for(10ms);
    }
    EXPECT_NE(health.find("database: down"), std::string::npos) << health;
  }
  EndOutage();
  EXPECT_GT(sent, sentAtOutage + 100) << "intake went on while the database was away";
  std::this_thread::sleep_for(500ms);
  sending = false;
  sender.join();
  ASSERT_EQ(failed, 0);
  EXPECT_EQ(WaitRuns(admin(), sent), sent.load());
  ExpectEachStoredOnce(admin(), 1, sent);
  EXPECT_GT(MetricOrNone(admin(), "qora_forwarder_retries_total"), 0) << "the outage was felt";
  EXPECT_EQ(MetricOrNone(admin(), "qora_database_up"), 1);
}

TEST_P(DrillTest, ACollectorKilledWhileForwardingABacklogStoresEveryEventOnce) {
  constexpr int kBacklog = 3000;
  Start();
  BeginOutage(OutageSeconds());
  std::atomic<int> next{1};
  std::atomic<int> answered{0};
  std::vector<std::thread> senders;
  for (int i = 0; i < 8; ++i) {
    senders.emplace_back([&] {
      for (int csid = next++; csid <= kBacklog; csid = next++) {
        const std::string answer = SendRaw(port(), AgentRequest("77", std::to_string(csid), "monitor_clean"),
                                           Ending::ReadAnswer);
        if (StatusOf(answer) == 204) ++answered;
      }
    });
  }
  for (std::thread& sender : senders) sender.join();
  ASSERT_EQ(answered, kBacklog) << "the journal takes every event while the database is away";
  EndOutage();
  // Killed as soon as the first batch is in, with the rest still in the journal.
  int64_t stored = 0;
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (stored <= 0 && std::chrono::steady_clock::now() < deadline) stored = MetricOrNone(admin(), "qora_forwarder_stored_total");
  collector_->Signal(SIGKILL);
  collector_->Wait();
  ASSERT_GT(stored, 0);
  ASSERT_LT(stored, kBacklog) << "the kill came after the backlog was forwarded";
  Start();
  EXPECT_GT(MetricOrNone(admin(), "qora_journal_recovered_total"), 0);
  EXPECT_EQ(WaitRuns(admin(), kBacklog), kBacklog);
  ExpectEachStoredOnce(admin(), 1, kBacklog);
}

TEST_P(DrillTest, AFullJournalRefusesWhatItCannotHoldAndLosesNothingItAnswered) {
  Start({"--journal-limit", "64KiB"});
  BeginOutage(OutageSeconds());
  std::atomic<int> next{1};
  std::atomic<int> durable{0};
  std::atomic<int> refused{0};
  std::mutex mutex;
  std::vector<int> answered;
  std::vector<std::thread> senders;
  for (int i = 0; i < 4; ++i) {
    senders.emplace_back([&] {
      for (int csid = next++; csid <= 1500; csid = next++) {
        const int status = StatusOf(SendRaw(port(), AgentRequest("77", std::to_string(csid), "monitor_clean"),
                                            Ending::ReadAnswer));
        if (status == 204) {
          ++durable;
          std::lock_guard<std::mutex> lock(mutex);
          answered.push_back(csid);
        } else {
          EXPECT_EQ(status, 503);
          ++refused;
        }
      }
    });
  }
  for (std::thread& sender : senders) sender.join();
  EXPECT_GT(refused, 0) << "64 KiB cannot hold 1500 events";
  EXPECT_GT(durable, 0);
  int status = 0;
  GetText(port(), "/healthz", &status);
  EXPECT_EQ(status, 503) << "a full journal tells the load balancer";
  EXPECT_EQ(MetricOrNone(admin(), "qora_journal_refused_full_total"), refused.load());
  EndOutage();
  EXPECT_EQ(WaitRuns(admin(), durable), durable.load());
  const std::map<std::string, int> counts = StoredSessionCounts(admin());
  EXPECT_EQ(counts.size(), static_cast<size_t>(durable.load()));
  for (int csid : answered) ASSERT_EQ(counts.count(std::to_string(csid)), 1u) << "answered but lost: " << csid;
  EXPECT_EQ(StatusOf(SendRaw(port(), AgentRequest("77", "99999", "monitor_clean"), Ending::ReadAnswer)), 204)
      << "room again once forwarded";
}

QORA_BOTH_DATABASES(DrillTest);

class ByteTest : public ServiceTest {
 protected:
  int admin() const { return adminPort(); }
};

// File names as the agent may send them: percent-escapes of bytes that are no text (stored, made valid
// on the way to the database), and raw bytes above 0x7F in the request line (refused as malformed
// before any handler runs). Either way the monitor events sent beside them are all stored.
struct HostileName {
  std::string fileName;
  int status;
};

TEST_P(ByteTest, RepairReportsWithBytesNoDatabaseTakesNeverCostTheMonitorEvents) {
  const std::vector<HostileName> names = {
      {"%FF", 200},    {"%00", 200},    {"a%00b%FF.dll", 200}, {"%C3%28", 200},        {"%E2%82", 200},
      {"%ED%A0%80", 200}, {"ok%2Fa.dll", 200}, {"\xC3\x28", 400},    {"\xFF\xFE.dll", 400}, {"caf\xE9.exe", 400},
  };
  Start();
  int monitorSent = 0;
  int reportsRecorded = 0;
  for (int round = 0; round < 30; ++round) {
    for (const HostileName& name : names) {
      ASSERT_TRUE(SendLikeTheAgent(port(), ++monitorSent));
      const std::string answer = SendRaw(
          port(), "GET /corrupt_install.php?file_name=" + name.fileName + "&os_version=10.0&file_length=1 HTTP/1.0\r\n\r\n",
          Ending::ReadAnswer);
      ASSERT_EQ(StatusOf(answer), name.status) << name.fileName;
      if (name.status == 200) ++reportsRecorded;
    }
  }
  EXPECT_EQ(WaitRuns(admin(), monitorSent), monitorSent);
  ExpectEachStoredOnce(admin(), 1, monitorSent);
  EXPECT_EQ(GetJson(admin(), "/api/summary")["repair_reports"], reportsRecorded);
  EXPECT_EQ(MetricOrNone(admin(), "qora_forwarder_quarantined_total"), 0) << "text is made valid before the database";
}

QORA_BOTH_DATABASES(ByteTest);

// One event of the drill below: where it goes and what it says.
struct SplitEvent {
  std::string cid, csid, event;
};

// Runs as the agent makes them: a start, pings, a final event that is sometimes retried or followed by
// another, runs without a session, runs that never got one.
std::vector<SplitEvent> MixedRuns(std::mt19937& random, int runs) {
  const std::vector<std::string> finals = {"monitor_clean", "monitor_clean", "monitor_caught_crash", "monitor_error",
                                           "monitor_disappeared_killed_by_tm"};
  std::vector<std::vector<SplitEvent>> perRun;
  for (int r = 0; r < runs; ++r) {
    const std::string cid = std::to_string(100 + random() % 7);
    std::vector<SplitEvent> run;
    const int kind = static_cast<int>(random() % 10);
    if (kind == 0) {
      run.push_back({"0", "0", "monitor_never_got_client_session_info"});
    } else if (kind == 1) {
      run.push_back({cid, "0", finals[random() % finals.size()]});
    } else {
      const std::string csid = std::to_string(5000 + r);
      run.push_back({cid, csid, "monitor_start"});
      for (auto p = random() % 3; p > 0; --p) run.push_back({cid, csid, "monitor_ping"});
      if (kind != 2) run.push_back({cid, csid, finals[random() % finals.size()]});
      if (kind == 3) run.push_back({cid, csid, run.back().event});
      if (kind == 4) run.push_back({cid, csid, finals[random() % finals.size()]});
    }
    perRun.push_back(run);
  }
  // Interleaved as many clients' runs arrive, each run's own events in order.
  std::vector<SplitEvent> events;
  std::vector<size_t> at(perRun.size(), 0);
  for (size_t left = perRun.size(); left > 0;) {
    const size_t r = random() % perRun.size();
    if (at[r] == perRun[r].size()) continue;
    events.push_back(perRun[r][at[r]++]);
    if (at[r] == perRun[r].size()) --left;
  }
  return events;
}

class TwoCollectorsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!ScratchDatabase::PostgresAvailable()) GTEST_SKIP() << "QORA_COLLECTOR_POSTGRES_URL names no server";
  }
};

TEST_F(TwoCollectorsTest, SplitAtRandomTheyGiveTheSummaryOneGives) {
  ScratchDatabase shared(ScratchDatabase::Kind::Postgres);
  ScratchDatabase alone(ScratchDatabase::Kind::Postgres);
  CollectorProcess a(shared.url(), {"--journal", shared.journal() + "-a"});
  CollectorProcess b(shared.url(), {"--journal", shared.journal() + "-b"});
  CollectorProcess single(alone.url(), {"--journal", alone.journal()});
  std::mt19937 random(20261217);
  const std::vector<SplitEvent> events = MixedRuns(random, 150);
  for (const SplitEvent& event : events) {
    const std::string request = AgentRequest(event.cid, event.csid, event.event);
    ASSERT_EQ(StatusOf(SendRaw(random() % 2 ? a.port() : b.port(), request, Ending::ReadAnswer)), 204);
    ASSERT_EQ(StatusOf(SendRaw(single.port(), request, Ending::ReadAnswer)), 204);
    // Each event received strictly after the one before, on whichever collector: the order is the
    // same in both databases, so "first" means the same event in both.
    std::this_thread::sleep_for(2ms);
  }
  const json one = GetJson(single.adminPort(), "/api/summary");
  EXPECT_GT(one["runs"].get<int64_t>(), 100);
  // Each collector's read waits for its own journal: after both, every event is in the database.
  GetJson(b.adminPort(), "/api/summary");
  EXPECT_EQ(GetJson(a.adminPort(), "/api/summary"), one);
  EXPECT_EQ(GetJson(b.adminPort(), "/api/summary"), one);
  for (const char* cid : {"100", "103", "106"}) {
    EXPECT_EQ(GetJson(a.adminPort(), std::string("/api/summary?cid=") + cid),
              GetJson(single.adminPort(), std::string("/api/summary?cid=") + cid))
        << cid;
  }
}

class RetentionTest : public ServiceTest {
 protected:
  int admin() const { return adminPort(); }
};

TEST_P(RetentionTest, OldRawRowsGoAndTheAllTimeSummaryStays) {
  const int64_t now =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  constexpr int64_t kDay = 86400000;
  {
    // History from before this collector ran: 200 days of it, written as the forwarder would.
    const std::unique_ptr<StoreWriter> writer = OpenStoreWriter(database_->url());
    std::vector<StampedRecord> history;
    int64_t seq = 0;
    for (int day = 200; day >= 1; --day) {
      const int64_t at = now - day * kDay;
      const std::string csid = std::to_string(day);
      history.push_back({{42, ++seq}, EventRecord{at, "10.0.0.1", "5", csid, "monitor_start"}});
      history.push_back({{42, ++seq}, EventRecord{at + 1, "10.0.0.1", "5", csid, day % 4 ? "monitor_clean" : "monitor_caught_crash"}});
      history.push_back({{42, ++seq}, RepairRecord{at + 2, "10.0.0.1", "qora.dll", "10.0", "12"}});
      history.push_back({{42, ++seq}, RejectionRecord{at - at % 60000, "400", 2}});
    }
    writer->Write(history);
  }
  Start();
  const json before = GetJson(admin(), "/api/summary");
  EXPECT_EQ(before["runs"], 200);
  collector_->Signal(SIGTERM);
  collector_->Wait();
  Start({"--retain-days", "30"});
  // Retention runs when the forwarder is idle, which it is from the start. Days 1 to 29 are younger
  // than 30 days; day 30 and older go.
  size_t kept = 0;
  for (int attempt = 0; attempt < 500 && kept != 29; ++attempt) {
    kept = StoredSessionCounts(admin()).size();
    if (kept != 29) std::this_thread::sleep_for(20ms);
  }
  EXPECT_EQ(kept, 29u) << "raw events of the last 30 days only";
  // Days 30 to 200: two events, a repair report and a rejection count each, and a run. The client and
  // the file were heard from yesterday, so they stay.
  constexpr int64_t kDeleted = 171 * 4 + 171;
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  int64_t deleted = 0;
  while ((deleted = MetricOrNone(admin(), "qora_retention_deleted_total")) < kDeleted &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_EQ(deleted, kDeleted);
  EXPECT_EQ(GetJson(admin(), "/api/summary"), before);
}

QORA_BOTH_DATABASES(RetentionTest);

class SchemaTest : public ServiceTest {};

TEST_P(SchemaTest, ADatabaseFromANewerCollectorStopsTheStartWithOneLine) {
  Start();
  collector_->Signal(SIGTERM);
  ASSERT_EQ(collector_->Wait(), 0);
  {
    const std::unique_ptr<SqlSession> session = OpenSession(database_->url(), SessionRole::Writer);
    SqlTransaction transaction(*session, TransactionKind::Write);
    session->Execute("INSERT INTO schema_version (version) VALUES (" + std::to_string(kSchemaVersion + 1) + ")");
    transaction.Commit();
  }
  const CollectorRun run = RunCollectorToEnd({"--listen", "127.0.0.1:0", "--admin-listen", "none", "--database",
                                              database_->url(), "--journal", database_->journal()},
                                             30000);
  EXPECT_EQ(run.exitCode, 2);
  // The root warning may come first; the refusal is the one line after it.
  std::string last = run.standardError;
  if (!last.empty() && last.back() == '\n') last.pop_back();
  last = last.substr(last.rfind('\n') + 1);
  EXPECT_NE(last.find("newer"), std::string::npos) << run.standardError;
  EXPECT_EQ(run.standardError.find("listening"), std::string::npos);
}

QORA_BOTH_DATABASES(SchemaTest);

}  // namespace
}  // namespace qora::collector::test
