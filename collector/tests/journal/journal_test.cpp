// The journal alone: what it keeps across a crash, how it rotates and trims, how it refuses when
// full, and a process killed with SIGKILL while it appends.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "journal/journal.h"
#include "support/scratch_folder.h"

namespace qora::collector::test {
namespace {

namespace fs = std::filesystem;

EventRecord Event(int n) {
  return EventRecord{1765900000000 + n, "10.0.0.1", "52", std::to_string(n), "monitor_ping", "4.2"};
}

std::vector<StampedRecord> PeekAll(Journal& journal) {
  return journal.Peek(1000000, size_t{1} << 30).records;
}

std::vector<std::string> Segments(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("segment-", 0) == 0) names.push_back(entry.path().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

struct Damage {
  std::string name;
  std::function<void(const std::string& segment, const std::string& folder)> apply;
  int kept;  // of the ten records
};

class JournalRecoveryTest : public ::testing::TestWithParam<Damage> {};

TEST_P(JournalRecoveryTest, KeepsEveryWholeRecordAndCutsTheRest) {
  ScratchFolder folder;
  {
    Journal journal(JournalOptions{folder.path()});
    for (int n = 1; n <= 10; ++n) ASSERT_EQ(journal.Append(Event(n)), AppendResult::Durable);
  }
  const std::string segment = Segments(folder.path()).back();
  GetParam().apply(segment, folder.path());
  Journal journal(JournalOptions{folder.path()});
  std::vector<StampedRecord> records = PeekAll(journal);
  ASSERT_EQ(static_cast<int>(records.size()), GetParam().kept);
  for (int n = 1; n <= GetParam().kept; ++n) {
    EXPECT_EQ(std::get<EventRecord>(records[static_cast<size_t>(n - 1)].record).csid, std::to_string(n));
    EXPECT_EQ(records[static_cast<size_t>(n - 1)].id.seq, n);
  }
  EXPECT_EQ(journal.Stats().recovered, static_cast<uint64_t>(GetParam().kept));
  EXPECT_GT(journal.Stats().cutBytes, 0u);
  // The journal goes on: a new record after the old ones, under a new epoch.
  ASSERT_EQ(journal.Append(Event(99)), AppendResult::Durable);
  records = PeekAll(journal);
  ASSERT_EQ(static_cast<int>(records.size()), GetParam().kept + 1);
  EXPECT_EQ(std::get<EventRecord>(records.back().record).csid, "99");
  if (GetParam().kept > 0) {
    EXPECT_NE(records.back().id.origin, records.front().id.origin);
  }
}

void Truncate(const std::string& path, uint64_t by) { fs::resize_file(path, fs::file_size(path) - by); }
void Append(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::app) << bytes;
}
void Flip(const std::string& path, uint64_t fromEnd) {
  std::fstream file(path, std::ios::binary | std::ios::in | std::ios::out);
  file.seekg(static_cast<std::streamoff>(fs::file_size(path) - fromEnd));
  char byte = 0;
  file.read(&byte, 1);
  file.seekp(static_cast<std::streamoff>(fs::file_size(path) - fromEnd));
  byte = static_cast<char>(byte ^ 0x40);
  file.write(&byte, 1);
}
// Each record of Event(n) for n < 10 takes this many bytes.
constexpr uint64_t kRecordBytes = 8 + 8 + 1 + 8 + 4 * 5 + 8 + 2 + 1 + 12 + 3;

INSTANTIATE_TEST_SUITE_P(
    Cases, JournalRecoveryTest,
    ::testing::Values(
        Damage{"LastRecordTornAfterOneByte", [](const std::string& s, const std::string&) { Truncate(s, kRecordBytes - 1); }, 9},
        Damage{"LastRecordTornBeforeItsEnd", [](const std::string& s, const std::string&) { Truncate(s, 1); }, 9},
        Damage{"GarbageAfterTheLastRecord", [](const std::string& s, const std::string&) { Append(s, std::string("\x13\x00\x00\x00garbage", 11)); }, 10},
        Damage{"ZeroesAfterTheLastRecord", [](const std::string& s, const std::string&) { Append(s, std::string(4096, '\0')); }, 10},
        Damage{"LastRecordFlipped", [](const std::string& s, const std::string&) { Flip(s, 3); }, 9},
        Damage{"FourthRecordFlippedCutsFromThere",
               [](const std::string& s, const std::string&) { Flip(s, 6 * kRecordBytes + 20); }, 3},
        Damage{"HeaderOfTheNextSegmentTorn",
               [](const std::string&, const std::string& f) {
                 Append(f + "/segment-00000000000000000099.qj", "QORAJNL1\x01\x02");
               },
               10},
        Damage{"FirstRecordTorn", [](const std::string& s, const std::string&) { fs::resize_file(s, 32 + 30); }, 0}),
    [](const auto& row) { return row.param.name; });

TEST(JournalTest, RotatesDeletesForwardedSegmentsAndRemembersHowFarItGot) {
  ScratchFolder folder;
  {
    Journal journal(JournalOptions{folder.path(), 1 << 20, 4096});
    for (int n = 1; n <= 300; ++n) ASSERT_EQ(journal.Append(Event(n)), AppendResult::Durable);
    EXPECT_GT(Segments(folder.path()).size(), 5u);
    int seen = 0;
    while (seen < 250) {
      const JournalBatch batch = journal.Peek(25, 1 << 20);
      ASSERT_EQ(batch.records.size(), 25u);
      EXPECT_EQ(std::get<EventRecord>(batch.records.front().record).csid, std::to_string(seen + 1));
      journal.Forwarded(batch);
      seen += 25;
    }
    EXPECT_LE(Segments(folder.path()).size(), 3u);
    EXPECT_EQ(journal.Stats().pendingRecords, 50u);
  }
  Journal journal(JournalOptions{folder.path(), 1 << 20, 4096});
  const std::vector<StampedRecord> rest = PeekAll(journal);
  ASSERT_EQ(rest.size(), 50u);
  EXPECT_EQ(std::get<EventRecord>(rest.front().record).csid, "251");
}

size_t OpenDescriptors() {
  size_t count = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd")) ++count;
  return count;
}

// A recovery that cannot go on (here a segment that is a folder) refuses the journal and leaves no
// descriptor open: a collector that retries its start must not run out of them.
TEST(JournalTest, ARecoveryThatThrowsLeavesNoDescriptorOpen) {
  ScratchFolder folder;
  {
    Journal journal(JournalOptions{folder.path()});
    ASSERT_EQ(journal.Append(Event(1)), AppendResult::Durable);
  }
  fs::create_directory(folder.path() + "/segment-00000000000000000099.qj");
  const size_t before = OpenDescriptors();
  for (int attempt = 0; attempt < 3; ++attempt) {
    EXPECT_THROW(Journal(JournalOptions{folder.path()}), std::runtime_error);
  }
  EXPECT_EQ(OpenDescriptors(), before);
}

TEST(JournalTest, AFullJournalRefusesAtOnceAndTakesAgainOnceForwarded) {
  ScratchFolder folder;
  Journal journal(JournalOptions{folder.path(), 16 * 1024, 4096});
  int durable = 0;
  for (int n = 1; n <= 1000; ++n) {
    const AppendResult result = journal.Append(Event(n));
    if (result == AppendResult::Full) break;
    ASSERT_EQ(result, AppendResult::Durable);
    ++durable;
  }
  EXPECT_GT(durable, 100);
  EXPECT_LT(durable, 1000);
  EXPECT_EQ(journal.Append(Event(1)), AppendResult::Full);
  EXPECT_EQ(journal.Stats().refusedFull, 2u);
  EXPECT_LE(journal.Stats().fileBytes, 16u * 1024);
  const JournalBatch batch = journal.Peek(100000, 1 << 20);
  EXPECT_EQ(static_cast<int>(batch.records.size()), durable);
  journal.Forwarded(batch);
  EXPECT_EQ(journal.Append(Event(1)), AppendResult::Durable);
}

TEST(JournalTest, ConcurrentAppendsAreAllDurableInOneOrder) {
  ScratchFolder folder;
  Journal journal(JournalOptions{folder.path()});
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&journal, t] {
      for (int n = 0; n < 200; ++n) EXPECT_EQ(journal.Append(Event(t * 1000 + n)), AppendResult::Durable);
    });
  }
  for (std::thread& thread : threads) thread.join();
  const std::vector<StampedRecord> records = PeekAll(journal);
  ASSERT_EQ(records.size(), 1600u);
  std::set<std::string> distinct;
  for (size_t i = 0; i < records.size(); ++i) {
    EXPECT_EQ(records[i].id.seq, static_cast<int64_t>(i + 1));
    distinct.insert(std::get<EventRecord>(records[i].record).csid);
  }
  EXPECT_EQ(distinct.size(), 1600u);
}

// Starts the driver, lets it append for a while, kills it with SIGKILL, and returns what it reported
// durable ("THREAD COUNT" lines; a last line cut by the kill is not counted).
std::set<std::pair<int, int>> AppendUntilKilled(const std::string& folder, int millis) {
  int output[2];
  if (pipe(output) != 0) throw std::runtime_error("pipe");
  const pid_t child = fork();
  if (child == 0) {
    dup2(output[1], STDOUT_FILENO);
    close(output[0]);
    close(output[1]);
    execl(QORA_JOURNAL_DRIVER, QORA_JOURNAL_DRIVER, "append", folder.c_str(), "4", nullptr);
    _exit(127);
  }
  close(output[1]);
  // The kill lands while it appends: once its first record is durable, after a random while.
  std::string text;
  char block[4096];
  while (text.find('\n') == std::string::npos) {
    const ssize_t got = read(output[0], block, sizeof block);
    if (got <= 0) break;
    text.append(block, static_cast<size_t>(got));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(millis));
  kill(child, SIGKILL);
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFSIGNALED(status)) << "the driver ended on its own: " << status;
  for (ssize_t got; (got = read(output[0], block, sizeof block)) > 0;) text.append(block, static_cast<size_t>(got));
  close(output[0]);
  std::set<std::pair<int, int>> durable;
  size_t start = 0;
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    const std::string line = text.substr(start, end - start);
    durable.emplace(std::stoi(line.substr(0, line.find(' '))), std::stoi(line.substr(line.find(' ') + 1)));
  }
  return durable;
}

TEST(JournalKillTest, EveryRecordReportedDurableSurvivesSigkill) {
  ScratchFolder folder;
  std::mt19937 random(std::random_device{}());
  std::set<std::pair<int, std::pair<int, int>>> acknowledged;  // (round, (thread, count))
  for (int round = 0; round < 5; ++round) {
    for (const auto& record : AppendUntilKilled(folder.path(), 20 + static_cast<int>(random() % 300))) {
      acknowledged.emplace(round, record);
    }
    // What the journal holds: every round's records, in its own epoch; each thread's counts in order.
    Journal journal(JournalOptions{folder.path(), uint64_t{1} << 30, 64 * 1024});
    std::map<int64_t, std::map<int, int>> lastCount;  // epoch -> thread -> last count seen
    std::set<std::pair<int64_t, std::pair<int, int>>> found;
    for (const StampedRecord& record : PeekAll(journal)) {
      const auto& event = std::get<EventRecord>(record.record);
      const int thread = std::stoi(event.cid);
      const int count = std::stoi(event.csid);
      int& last = lastCount[record.id.origin][thread];
      EXPECT_EQ(count, last + 1) << "a gap or a repeat in thread " << thread << "'s records";
      last = count;
      found.emplace(record.id.origin, std::make_pair(thread, count));
    }
    EXPECT_EQ(lastCount.size(), static_cast<size_t>(round + 1)) << "one epoch per run of the driver";
    // Each round's acknowledged records are among what its epoch holds (the epochs are in round order
    // by their segments, which Peek gives in order).
    std::vector<int64_t> epochs;
    for (const StampedRecord& record : PeekAll(journal)) {
      if (epochs.empty() || epochs.back() != record.id.origin) epochs.push_back(record.id.origin);
    }
    ASSERT_EQ(epochs.size(), static_cast<size_t>(round + 1));
    for (const auto& [ackRound, record] : acknowledged) {
      EXPECT_TRUE(found.count({epochs[static_cast<size_t>(ackRound)], record}))
          << "round " << ackRound << " thread " << record.first << " count " << record.second << " was lost";
    }
  }
  EXPECT_GT(acknowledged.size(), 20u);
}

}  // namespace
}  // namespace qora::collector::test
