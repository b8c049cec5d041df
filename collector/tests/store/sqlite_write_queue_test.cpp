// The collector's writers of one SQLite file take turns in the order they asked: one that waits is
// let in between the transactions of one that begins again as soon as it commits, and one that gave
// up its place holds up nobody behind it.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "store/sqlite_write_queue.h"
#include "store/store_error.h"
#include "store/store_test.h"
#include "support/scratch_folder.h"

namespace qora::collector::test {
namespace {

using std::chrono::milliseconds;

std::vector<StampedRecord> OneEvent(int64_t origin, int64_t seq) {
  return {{{origin, seq}, EventRecord{1700000000000 + seq, "10.0.0.1", "5", std::to_string(seq), "monitor_ping"}}};
}

// The forwarder while events come one at a time writes one small batch after another, beginning the
// next as soon as it has committed. SQLite's own wait tries again now and then, finds the lock taken
// nearly every time and gives up after its busy timeout; queued, a second writer with a timeout of a
// second gets in all the same.
TEST(SqliteWriteQueueTest, AWriterGetsItsTurnBetweenTheBatchesOfOneThatWritesWithoutPause) {
  ScratchDatabase database(ScratchDatabase::Kind::Sqlite);
  const std::unique_ptr<StoreWriter> forwarder = OpenStoreWriter(database.url());
  StoreOptions oneSecond;
  oneSecond.sqliteBusyTimeoutMs = 1000;
  const std::unique_ptr<StoreWriter> other = OpenStoreWriter(database.url(), oneSecond);

  std::atomic<bool> done{false};
  std::atomic<int> batches{0};
  std::string forwarderFailure;
  std::thread streaming([&] {
    // Bounded: the other writer is done long before.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    try {
      for (int64_t seq = 1; !done && std::chrono::steady_clock::now() < deadline; ++seq) {
        forwarder->Write(OneEvent(1, seq));
        ++batches;
      }
    } catch (const StoreError& error) {
      forwarderFailure = error.what();
    }
    done = true;
  });
  while (batches < 5 && !done) std::this_thread::sleep_for(milliseconds(1));
  int stored = 0;
  for (int64_t seq = 1; seq <= 5; ++seq) {
    try {
      stored += static_cast<int>(other->Write(OneEvent(2, seq)).stored);
    } catch (const StoreError& error) {
      ADD_FAILURE() << "the writer that waited never got in: " << error.what();
    }
  }
  done = true;
  streaming.join();
  EXPECT_EQ(stored, 5);
  EXPECT_EQ(forwarderFailure, "");
  EXPECT_GE(batches, 5) << "the other writer had no stream of batches to wait between";
}

TEST(SqliteWriteQueueTest, OneFileHasOneQueueWhateverItIsCalled) {
  ScratchFolder folder;
  const std::string path = folder.Write("db.sqlite", "");
  ASSERT_EQ(symlink(path.c_str(), (folder.path() + "/link").c_str()), 0);
  const std::shared_ptr<SqliteWriteQueue> queue = SqliteWriteQueue::Of(path);
  ASSERT_NE(queue, nullptr);
  EXPECT_EQ(SqliteWriteQueue::Of(folder.path() + "/link"), queue);
  EXPECT_EQ(SqliteWriteQueue::Of(folder.path() + "/./db.sqlite"), queue);
  EXPECT_NE(SqliteWriteQueue::Of(folder.Write("other.sqlite", "")), queue);
  EXPECT_EQ(SqliteWriteQueue::Of(":memory:"), nullptr);
}

// A writer whose wait ran out leaves the line: had it stayed first in it, the one behind would wait
// for a turn that never comes.
TEST(SqliteWriteQueueTest, AWriterThatGaveUpHoldsUpNobodyBehindIt) {
  SqliteWriteQueue queue;
  ASSERT_TRUE(queue.Enter(milliseconds(1000)));
  std::atomic<bool> firstGaveUp{false};
  std::thread first([&] { firstGaveUp = !queue.Enter(milliseconds(100)); });
  // Behind the first: it asks once the first is surely waiting, and waits longer.
  std::this_thread::sleep_for(milliseconds(20));
  std::atomic<bool> secondGotIn{false};
  std::thread second([&] {
    secondGotIn = queue.Enter(milliseconds(10000));
    if (secondGotIn) queue.Leave();
  });
  first.join();
  EXPECT_TRUE(firstGaveUp) << "the first got in while the turn was taken";
  queue.Leave();
  second.join();
  EXPECT_TRUE(secondGotIn);
  EXPECT_TRUE(queue.Enter(milliseconds(1000))) << "the turn is free again";
  queue.Leave();
}

}  // namespace
}  // namespace qora::collector::test
