// The journal and the forwarder against real databases that misbehave: a kill between commit and
// trim (and real kills of a forwarding process), records the database refuses, a journal that fills
// while the database is away, SQLite locked by another process, PostgreSQL stopped and started, and
// two collectors forwarding into one database.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

#include "events/daily_health.h"
#include "events/utc_time.h"
#include "journal/forwarder.h"
#include "store/store_test.h"
#include "support/private_postgres.h"
#include "support/scratch_folder.h"

namespace qora::collector::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const int64_t kForwardingStart = *ParseUtc("2026-03-01T00:00:00Z");

ForwarderOptions Options(const std::string& folder) {
  ForwarderOptions options;
  options.batchRecords = 100;
  options.firstPause = 50ms;
  options.longestPause = 1000ms;
  options.quarantinePath = folder + "/quarantine.jsonl";
  return options;
}

// A ping of a run of its own, numbered: the store's count of runs is the count of such events.
EventRecord Numbered(int n) {
  return EventRecord{kForwardingStart + n, "10.0.0.1", "7", std::to_string(100000 + n), "monitor_start"};
}

int64_t StoredEvents(StoreReader& reader) {
  return reader.ExportEvents({}, std::nullopt, [](const StoredEvent&) { return true; });
}

class ForwarderTest : public StoreTest {
 protected:
  Forwarder::WriterFactory Opener() {
    const std::string database = url();
    return [database] { return OpenStoreWriter(database); };
  }
};

TEST_P(ForwarderTest, ABatchCommittedButNotTrimmedIsStoredOnce) {
  ScratchFolder folder;
  {
    Journal journal(JournalOptions{folder.path()});
    for (int n = 0; n < 300; ++n) ASSERT_EQ(journal.Append(Numbered(n)), AppendResult::Durable);
    // The commit happens; the crash comes before the journal hears of it.
    Writer()->Write(journal.Peek(120, 1 << 20).records);
  }
  Journal journal(JournalOptions{folder.path()});
  Forwarder forwarder(journal, Opener(), Options(folder.path()));
  ASSERT_TRUE(forwarder.WaitUntilForwarded(60s));
  const ForwardingStats stats = forwarder.Stats();
  EXPECT_EQ(stats.duplicates, 120u);
  EXPECT_EQ(stats.stored, 180u);
  EXPECT_EQ(StoredEvents(*Reader()), 300);
}

// Starts the driver forwarding `folder` into the database, and kills it after `millis` (or, with
// millis 0, waits up to two minutes for it to finish). Returns how it ended.
int ForwardInAnotherProcess(const std::string& folder, const std::string& database, int millis) {
  const pid_t child = fork();
  if (child == 0) {
    execl(QORA_JOURNAL_DRIVER, QORA_JOURNAL_DRIVER, "forward", folder.c_str(), database.c_str(), nullptr);
    _exit(127);
  }
  int status = 0;
  if (millis > 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(millis));
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
    return status;
  }
  for (int waited = 0; waited < 1200; ++waited) {
    if (waitpid(child, &status, WNOHANG) == child) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::this_thread::sleep_for(100ms);
  }
  kill(child, SIGKILL);
  waitpid(child, &status, 0);
  return -2;
}

TEST_P(ForwarderTest, AForwarderKilledAgainAndAgainStoresEveryRecordExactlyOnce) {
  ScratchFolder folder;
  constexpr int kRecords = 4000;
  {
    Journal journal(JournalOptions{folder.path(), uint64_t{1} << 30, 64 * 1024});
    for (int n = 0; n < kRecords; ++n) ASSERT_EQ(journal.Append(Numbered(n)), AppendResult::Durable);
  }
  Writer();  // the schema first, so that the kills fall on forwarding, not on migrating
  std::mt19937 random(std::random_device{}());
  const std::unique_ptr<StoreReader> reader = Reader();
  int64_t before = 0;
  for (int round = 0; round < 6; ++round) {
    ForwardInAnotherProcess(folder.path(), url(), 150 + static_cast<int>(random() % 500));
    const int64_t now = StoredEvents(*reader);
    EXPECT_GE(now, before);
    before = now;
  }
  EXPECT_EQ(ForwardInAnotherProcess(folder.path(), url(), 0), 0);
  EXPECT_EQ(StoredEvents(*reader), kRecords);
  EXPECT_EQ(reader->Summary({}).health.runs, kRecords) << "every event once, none twice";
}

TEST_P(ForwarderTest, RecordsTheDatabaseRefusesAreSetAsideAndTheRestStored) {
  ScratchFolder folder;
  Journal journal(JournalOptions{folder.path()});
  Forwarder forwarder(journal, Opener(), Options(folder.path()));
  std::vector<std::thread> senders;
  for (int t = 0; t < 4; ++t) {
    senders.emplace_back([&journal, t] {
      for (int n = 0; n < 100; ++n) {
        EXPECT_EQ(journal.Append(Numbered(t * 1000 + n)), AppendResult::Durable);
        const char* names[] = {"\xFF", "a\0b.dll", "caf\xE9.dll", "bin\\\xC0\xAF.dll"};
        EXPECT_EQ(journal.Append(RepairRecord{kForwardingStart + n, "10.0.0.2", std::string(names[n % 4], n % 4 == 1 ? 7 : 0),
                                              "6.1\x80", "\xFE"}),
                  AppendResult::Durable);
      }
    });
  }
  // One record no check at the door would let through, which the database's own check refuses.
  ASSERT_EQ(journal.Append(EventRecord{kForwardingStart, "10.0.0.3", std::string(65, '9'), "1", "monitor_start"}),
            AppendResult::Durable);
  for (std::thread& sender : senders) sender.join();
  ASSERT_TRUE(forwarder.WaitUntilForwarded(60s));
  const ForwardingStats stats = forwarder.Stats();
  EXPECT_EQ(stats.quarantined, 1u);
  EXPECT_EQ(stats.stored, 800u);
  const std::unique_ptr<StoreReader> reader = Reader();
  EXPECT_EQ(reader->Summary({}).health.runs, 400);
  EXPECT_EQ(reader->Summary({}).repairReports, 400);
  std::ifstream quarantine(folder.path() + "/quarantine.jsonl");
  std::string line, all;
  int lines = 0;
  while (std::getline(quarantine, line)) {
    ++lines;
    all += line;
  }
  EXPECT_EQ(lines, 1);
  EXPECT_NE(all.find(std::string(65, '9')), std::string::npos) << all;
}

TEST_P(ForwarderTest, TwoCollectorsForwardingIntoOneDatabaseGiveWhatOneGives) {
  std::mt19937 random(99);
  const std::vector<TestEvent> events = MakeRuns(random, 400, kForwardingStart, 4, 0);
  ScratchFolder folderA, folderB;
  Journal journalA(JournalOptions{folderA.path()});
  Journal journalB(JournalOptions{folderB.path()});
  Forwarder forwarderA(journalA, Opener(), Options(folderA.path()));
  Forwarder forwarderB(journalB, Opener(), Options(folderB.path()));
  std::vector<const EventRecord*> toA, toB;
  for (const TestEvent& event : events) (random() % 2 ? toA : toB).push_back(&event.record);
  const auto send = [](Journal& journal, const std::vector<const EventRecord*>& records) {
    for (const EventRecord* record : records) EXPECT_EQ(journal.Append(*record), AppendResult::Durable);
  };
  std::thread a([&] { send(journalA, toA); });
  std::thread b([&] { send(journalB, toB); });
  a.join();
  b.join();
  ASSERT_TRUE(forwarderA.WaitUntilForwarded(60s));
  ASSERT_TRUE(forwarderB.WaitUntilForwarded(60s));
  const std::vector<qora::collector::Run> model = ModelRuns(events);
  const std::unique_ptr<StoreReader> reader = Reader();
  ExpectSameSummary(reader->Summary({}).health, Summarize(model), "two collectors");
  ExpectSameDays(reader->DailySeries({}, std::nullopt), HealthByDay(model), "two collectors by day");
}

QORA_STORE_BOTH_DATABASES(ForwarderTest);

TEST(ForwarderSqliteTest, AJournalFullWhileTheDatabaseIsAwayLosesOnlyWhatItRefused) {
  ScratchFolder folder;
  const std::string database = "sqlite:" + folder.path() + "/not-yet/events.db";
  Journal journal(JournalOptions{folder.path() + "/journal", 32 * 1024, 4096});
  Forwarder forwarder(journal, [database] { return OpenStoreWriter(database); }, Options(folder.path()));
  int durable = 0;
  int refused = 0;
  for (int n = 0; n < 2000; ++n) {
    const AppendResult result = journal.Append(Numbered(n));
    ASSERT_NE(result, AppendResult::Failed);
    (result == AppendResult::Durable ? durable : refused)++;
  }
  EXPECT_GT(refused, 0);
  ForwardingStats stats = forwarder.Stats();
  EXPECT_FALSE(stats.databaseUp);
  EXPECT_GT(stats.retries, 0u);
  EXPECT_EQ(stats.journal.refusedFull, static_cast<uint64_t>(refused));
  fs::create_directories(folder.path() + "/not-yet");  // the disk is back
  ASSERT_TRUE(forwarder.WaitUntilForwarded(60s));
  EXPECT_TRUE(forwarder.Stats().databaseUp);
  EXPECT_EQ(forwarder.Stats().stored, static_cast<uint64_t>(durable));
  EXPECT_EQ(StoredEvents(*OpenStoreReader(database)), durable);
  EXPECT_EQ(journal.Append(Numbered(5000)), AppendResult::Durable) << "room again once forwarded";
  ASSERT_TRUE(forwarder.WaitUntilForwarded(60s));
  EXPECT_EQ(StoredEvents(*OpenStoreReader(database)), durable + 1);
}

TEST(ForwarderSqliteTest, AnotherProcessHoldingAnExclusiveLockLongerThanTheBusyTimeOutOnlyDelaysForwarding) {
  ScratchFolder folder;
  const std::string path = folder.path() + "/events.db";
  const std::string database = "sqlite:" + path;
  Journal journal(JournalOptions{folder.path() + "/journal"});
  Forwarder forwarder(journal, [database] { return OpenStoreWriter(database); }, Options(folder.path()));
  ASSERT_EQ(journal.Append(Numbered(0)), AppendResult::Durable);
  ASSERT_TRUE(forwarder.WaitUntilForwarded(30s));
  // A backup, say: another process takes the database's lock and keeps it for longer than the 5 s
  // SQLite waits for a lock, so that the forwarder sees the database busy and tries again.
  const std::string script = "import sqlite3, sys, time\n"
                             "c = sqlite3.connect(sys.argv[1], isolation_level=None)\n"
                             "c.execute('BEGIN EXCLUSIVE')\n"
                             "print('locked', flush=True)\n"
                             "time.sleep(7)\n"
                             "c.execute('COMMIT')\n";
  FILE* locker = popen(("python3 -c \"" + script + "\" " + path).c_str(), "r");
  ASSERT_NE(locker, nullptr);
  char line[32] = {};
  ASSERT_NE(fgets(line, sizeof line, locker), nullptr);
  ASSERT_EQ(std::string(line), "locked\n");
  for (int n = 1; n <= 300; ++n) {
    ASSERT_EQ(journal.Append(Numbered(n)), AppendResult::Durable);
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_GT(journal.Stats().pendingRecords, 0u) << "the lock held the records back";
  EXPECT_EQ(pclose(locker), 0);
  ASSERT_TRUE(forwarder.WaitUntilForwarded(60s));
  const ForwardingStats stats = forwarder.Stats();
  EXPECT_GT(stats.retries, 0u);
  EXPECT_EQ(stats.lastErrorClass, "busy");
  EXPECT_EQ(StoredEvents(*OpenStoreReader(database)), 301);
}

TEST(ForwarderPostgresTest, AServerStoppedWhileRecordsKeepComingLosesNothing) {
  PrivatePostgres server;
  const std::string database = server.Url("outage");
  ScratchFolder folder;
  Journal journal(JournalOptions{folder.path()});
  Forwarder forwarder(journal, [database] { return OpenStoreWriter(database); }, Options(folder.path()));
  std::atomic<bool> sending{true};
  std::atomic<int> sent{0};
  std::thread sender([&] {
    // About 100 a second, each durable at once whatever the database does.
    for (int n = 0; sending; ++n) {
      EXPECT_EQ(journal.Append(Numbered(n)), AppendResult::Durable);
      ++sent;
      std::this_thread::sleep_for(10ms);
    }
  });
  std::this_thread::sleep_for(2s);
  server.Stop();
  const int sentWhenStopped = sent;
  std::this_thread::sleep_for(4s);
  EXPECT_FALSE(forwarder.Stats().databaseUp);
  EXPECT_GT(sent, sentWhenStopped + 100) << "intake went on while the database was away";
  server.Start();
  std::this_thread::sleep_for(2s);
  sending = false;
  sender.join();
  ASSERT_TRUE(forwarder.WaitUntilForwarded(60s));
  const ForwardingStats stats = forwarder.Stats();
  EXPECT_TRUE(stats.databaseUp);
  EXPECT_GT(stats.retries, 0u);
  EXPECT_EQ(StoredEvents(*OpenStoreReader(database)), sent.load());
}

}  // namespace
}  // namespace qora::collector::test

// libpq, as libpqxx 6.4 drives it, leaves one result unfreed when the server goes away in the middle
// of a statement (the outage test above); the leak is the library's, not the forwarder's.
extern "C" const char* __lsan_default_suppressions();
extern "C" const char* __lsan_default_suppressions() { return "leak:libpq.so\nleak:libpqxx-6.4.so\n"; }
