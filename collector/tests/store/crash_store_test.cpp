// Crash dumps through the store: their files, their rows, their groups by signature, on both
// databases; and run health per release.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>
#include <tuple>

#include "crash/crash_analysis.h"
#include "events/utc_time.h"
#include "minidump_builder.h"
#include "store/alert_claims.h"
#include "store/crash_jobs.h"
#include "store/crash_store.h"
#include "store/store_error.h"
#include "store/store_test.h"

namespace qora::collector::test {
namespace {

using qora::test::BuildMinidump;
using qora::test::BuiltDump;
using qora::test::DumpPlan;
using qora::test::TypicalCrash;

class CrashStoreTest : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    if (IsSkipped()) return;
    char folder[] = "/tmp/qora-dumps-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    folder_ = folder;
    Writer();  // brings the schema up to date
    dumps_ = std::make_unique<DumpDirectory>(folder_ + "/dumps");
    writer_ = std::make_unique<CrashWriter>(OpenSession(url(), SessionRole::Writer), *dumps_);
    reader_ = std::make_unique<CrashReader>([this] { return OpenSession(url(), SessionRole::Reader); }, *dumps_);
  }
  void TearDown() override {
    if (!folder_.empty()) std::system(("rm -rf '" + folder_ + "'").c_str());
  }

  std::vector<std::string> Files() const {
    std::vector<std::string> names;
    DIR* dir = opendir(dumps_->path().c_str());
    if (dir == nullptr) return names;
    while (const dirent* entry = readdir(dir)) {
      if (entry->d_name[0] != '.') names.push_back(entry->d_name);
    }
    closedir(dir);
    return names;
  }

  // The writer again, with these bounds on its files (what a restart with other options does).
  void Bound(const DumpLimits& limits) {
    writer_.reset();
    writer_ = std::make_unique<CrashWriter>(OpenSession(url(), SessionRole::Writer), *dumps_, limits);
  }
  uint64_t FileBytes() const {
    uint64_t bytes = 0;
    for (const std::string& name : Files()) {
      struct stat info {};
      if (stat((dumps_->path() + "/" + name).c_str(), &info) == 0) bytes += static_cast<uint64_t>(info.st_size);
    }
    return bytes;
  }

  CrashWriter::Stored Store(const std::string& bytes, int64_t atMs, const std::string& cid, const std::string& version) {
    return writer_->Store(CrashReceipt{atMs, "10.0.0.1", cid, "77", "QORAClient", version, bytes});
  }

  // The dumps the groups count, in the rows.
  size_t DumpsStored() {
    int64_t dumps = 0;
    for (const CrashGroup& group : reader_->Groups(100)) dumps += group.dumps;
    return static_cast<size_t>(dumps);
  }

  std::string folder_;
  std::unique_ptr<DumpDirectory> dumps_;
  std::unique_ptr<CrashWriter> writer_;
  std::unique_ptr<CrashReader> reader_;
};

std::string Bytes(const BuiltDump& dump) { return std::string(dump.view()); }

std::string Fixture() {
  std::ifstream file(std::string(QORA_COLLECTOR_FIXTURES) + "/access_violation_x64.dmp", std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), {});
}

const int64_t kAt = *ParseUtc("2026-12-01T10:00:00Z");

TEST_P(CrashStoreTest, GroupsDumpsBySignatureWithCountsClientsAndReleases) {
  const std::string a = Bytes(BuildMinidump(TypicalCrash(CpuArchitecture::X64)));
  DumpPlan other = TypicalCrash(CpuArchitecture::X64);
  other.exception.address += 0x10;
  const std::string b = Bytes(BuildMinidump(other));
  const std::string c = Fixture();
  ASSERT_FALSE(c.empty());

  // A: three dumps from two clients and two releases; B: one without a client id; C: two; two
  // unreadable ones.
  const std::string idA = Store(a, kAt + 3000, "1", "4.2.1.907").analysis.signatureId;
  Store(a, kAt + 1000, "1", "4.2.1.907");
  Store(a, kAt + 2000, "2", "4.2.1.908");
  const std::string idB = Store(b, kAt + 500, "", "").analysis.signatureId;
  const std::string idC = Store(c, kAt + 100, "3", "1.0").analysis.signatureId;
  Store(c, kAt + 200, "3", "1.0");
  const CrashWriter::Stored bad = Store("MDMP but not a dump", kAt + 50, "4", "4.2.1.907");
  Store(a.substr(0, 200), kAt + 60, "5", "");

  EXPECT_EQ(idA, Store(a, kAt + 10, "2", "4.2.1.908").analysis.signatureId) << "the same dump signs the same";
  EXPECT_NE(idA, idB);
  EXPECT_FALSE(bad.analysis.readable);
  EXPECT_EQ(bad.analysis.signatureId, kUnreadableGroup);
  EXPECT_EQ(Files().size(), 9u);
  for (const std::string& name : Files()) EXPECT_TRUE(DumpDirectory::IsDumpName(name)) << name;

  const std::vector<CrashGroup> groups = reader_->Groups(10);
  ASSERT_EQ(groups.size(), 4u);
  EXPECT_EQ(groups[0].signatureId, idA);
  EXPECT_EQ(groups[0].dumps, 4);
  EXPECT_EQ(groups[0].clients, 2);
  EXPECT_EQ(groups[0].firstAtMs, kAt + 10);
  EXPECT_EQ(groups[0].lastAtMs, kAt + 3000);
  EXPECT_EQ(groups[0].signature, "QORAClient.exe 4.2.1.907 +0x1a2b 0xC0000005");
  EXPECT_EQ(groups[0].module, "QORAClient.exe");
  EXPECT_EQ(groups[0].code, 0xC0000005u);
  ASSERT_EQ(groups[0].releases.size(), 2u);
  EXPECT_EQ(groups[0].releases[0].dumps, 2);
  EXPECT_EQ(groups[0].releases[1].dumps, 2);
  // Two dumps each, in the order of their ids.
  EXPECT_EQ(groups[1].dumps, 2);
  EXPECT_EQ(groups[2].dumps, 2);
  EXPECT_EQ(std::min(groups[1].signatureId, groups[2].signatureId), groups[1].signatureId);
  const CrashGroup& unreadable = groups[1].signatureId == kUnreadableGroup ? groups[1] : groups[2];
  EXPECT_EQ(unreadable.signatureId, kUnreadableGroup);
  EXPECT_EQ(unreadable.clients, 2);
  EXPECT_EQ(groups[3].signatureId, idB);
  EXPECT_EQ(groups[3].clients, 0) << "an empty client id is no client";
  EXPECT_EQ(reader_->Groups(1).size(), 1u);

  const std::optional<CrashGroup> c1 = reader_->Group(idC);
  ASSERT_TRUE(c1);
  EXPECT_EQ(c1->dumps, 2);
  EXPECT_EQ(c1->module, "crash_child.exe");
  EXPECT_FALSE(reader_->Group("0000000000000000"));

  // A's dumps, newest first, two a page.
  const CrashPage first = reader_->CrashesOf(idA, 2);
  ASSERT_EQ(first.crashes.size(), 2u);
  EXPECT_EQ(first.crashes[0].receivedAtMs, kAt + 3000);
  EXPECT_EQ(first.crashes[1].receivedAtMs, kAt + 2000);
  ASSERT_TRUE(first.next);
  const CrashPage second = reader_->CrashesOf(idA, 2, first.next);
  ASSERT_EQ(second.crashes.size(), 2u);
  EXPECT_EQ(second.crashes[1].receivedAtMs, kAt + 10);
  const StoredCrash& crash = first.crashes[0];
  EXPECT_TRUE(crash.readable);
  EXPECT_EQ(crash.cid, "1");
  EXPECT_EQ(crash.csid, "77");
  EXPECT_EQ(crash.version, "4.2.1.907");
  EXPECT_EQ(crash.product, "QORAClient");
  EXPECT_EQ(crash.peer, "10.0.0.1");
  EXPECT_EQ(crash.os, "10.0.19045");
  EXPECT_EQ(crash.cpu, "x64");
  EXPECT_EQ(crash.dumpBytes, static_cast<int64_t>(a.size()));
  ASSERT_FALSE(crash.frames.empty());
  EXPECT_EQ(crash.frames[0], "QORAClient.exe+0x1a2b");
  EXPECT_EQ(reader_->Dump(crash.id), a);

  const CrashPage unreadableDumps = reader_->CrashesOf(std::string(kUnreadableGroup), 10);
  ASSERT_EQ(unreadableDumps.crashes.size(), 2u);
  for (const StoredCrash& dump : unreadableDumps.crashes) {
    EXPECT_FALSE(dump.readable);
    EXPECT_FALSE(dump.problem.empty());
    EXPECT_TRUE(dump.frames.empty());
    EXPECT_EQ(dump.os, "");
  }
  EXPECT_EQ(reader_->Dump(bad.id), "MDMP but not a dump");
  EXPECT_FALSE(reader_->Dump(999999));
}

TEST_P(CrashStoreTest, ADumpTheDatabaseRefusesLeavesNoFile) {
  Execute({"DROP TABLE crash_group_releases"});
  EXPECT_THROW(Store(Fixture(), kAt, "1", "1.0"), StoreError);
  EXPECT_TRUE(Files().empty());
  Execute({"CREATE TABLE crash_group_releases (signature_id TEXT NOT NULL, release TEXT NOT NULL,"
           " dumps BIGINT NOT NULL, PRIMARY KEY (signature_id, release))"});
  EXPECT_TRUE(reader_->Groups(10).empty()) << "the row and the group went with the transaction";
}

// The uploader holds room on the disk for the file until it is written, and is told so before the row
// is, whether the database then takes the row or not.
TEST_P(CrashStoreTest, TheUploaderIsToldOnceTheFileIsWrittenBeforeItsRow) {
  for (const bool refused : {false, true}) {
    SCOPED_TRACE(refused ? "the database refuses the row" : "the database takes the row");
    if (refused) Execute({"DROP TABLE crash_group_clients"});
    const size_t filesBefore = Files().size();
    const size_t dumpsBefore = DumpsStored();
    int told = 0;
    size_t filesWhenTold = 0;
    size_t dumpsWhenTold = 0;
    const std::string bytes = Fixture();
    CrashReceipt receipt{kAt, "10.0.0.1", "1", "77", "QORAClient", "1.0", bytes};
    receipt.fileWritten = [&] {
      ++told;
      filesWhenTold = Files().size();
      dumpsWhenTold = DumpsStored();
    };
    if (refused) {
      EXPECT_THROW(writer_->Store(receipt), StoreError);
    } else {
      writer_->Store(receipt);
    }
    EXPECT_EQ(told, 1);
    EXPECT_EQ(filesWhenTold, filesBefore + 1) << "told before the file was there";
    EXPECT_EQ(dumpsWhenTold, dumpsBefore) << "told after the row";
  }
}

TEST_P(CrashStoreTest, ADumpWhoseFileIsGoneIsNotServed) {
  const CrashWriter::Stored stored = Store(Fixture(), kAt, "1", "1.0");
  for (const std::string& name : Files()) unlink((dumps_->path() + "/" + name).c_str());
  EXPECT_FALSE(reader_->Dump(stored.id));
}

// Readable dumps of distinct groups, each the same size: the typical crash at another address.
std::vector<std::string> DistinctDumps(int count) {
  std::vector<std::string> dumps;
  for (int i = 0; i < count; ++i) {
    DumpPlan plan = TypicalCrash(CpuArchitecture::X64);
    plan.exception.address += 0x10 * static_cast<uint64_t>(i);
    dumps.push_back(Bytes(BuildMinidump(plan)));
  }
  return dumps;
}

TEST_P(CrashStoreTest, PastTheQuotaTheOldestFilesGoAndTheirRowsAndCountsStay) {
  const std::vector<std::string> dumps = DistinctDumps(5);
  const uint64_t size = dumps[0].size();
  Bound(DumpLimits{3 * size + size / 2, 3 * size, 100, std::nullopt});
  std::vector<CrashWriter::Stored> stored;
  // Received out of order: the oldest by receive time go first, not the first stored.
  const int64_t times[] = {kAt + 4000, kAt + 1000, kAt + 3000, kAt + 2000, kAt + 5000};
  for (size_t i = 0; i < 5; ++i) stored.push_back(Store(dumps[i], times[i], "1", "1.0"));
  EXPECT_EQ(Files().size(), 3u);
  EXPECT_LE(FileBytes(), 3 * size + size / 2);
  EXPECT_EQ(writer_->Stats().keptBytes, 3 * size);
  EXPECT_EQ(writer_->Stats().droppedFiles, 2u);
  const std::vector<size_t> gone = {1, 3};  // kAt + 1000 and kAt + 2000
  for (size_t i = 0; i < stored.size(); ++i) {
    const bool dropped = std::find(gone.begin(), gone.end(), i) != gone.end();
    const CrashReader::DumpFetch fetch = reader_->Fetch(stored[i].id);
    EXPECT_EQ(fetch.state, dropped ? CrashReader::DumpFetch::State::FileGone : CrashReader::DumpFetch::State::Here) << i;
    EXPECT_EQ(fetch.droppedAtMs != 0, dropped) << i;
    const CrashPage page = reader_->CrashesOf(stored[i].analysis.signatureId, 10);
    ASSERT_EQ(page.crashes.size(), 1u) << "the row stays";
    EXPECT_EQ(page.crashes[0].dumpDroppedAtMs != 0, dropped) << i;
    EXPECT_EQ(reader_->Group(stored[i].analysis.signatureId)->dumps, 1) << "the count stays";
  }
  // A restart counts what is kept from the rows.
  Bound(DumpLimits{3 * size + size / 2, 3 * size, 100, std::nullopt});
  EXPECT_EQ(writer_->Stats().keptBytes, 3 * size);
}

TEST_P(CrashStoreTest, EachGroupKeepsItsNewestFilesAndCountsEveryDump) {
  const std::string dump = Bytes(BuildMinidump(TypicalCrash(CpuArchitecture::X64)));
  Bound(DumpLimits{uint64_t{1} << 30, uint64_t{1} << 24, 2, std::nullopt});
  std::vector<int64_t> ids;
  for (int i = 0; i < 5; ++i) ids.push_back(Store(dump, kAt + 1000 * (5 - i), "1", "1.0").id);
  EXPECT_EQ(Files().size(), 2u);
  // The newest two by receive time are the first two stored.
  EXPECT_EQ(reader_->Fetch(ids[0]).state, CrashReader::DumpFetch::State::Here);
  EXPECT_EQ(reader_->Fetch(ids[1]).state, CrashReader::DumpFetch::State::Here);
  for (size_t i = 2; i < ids.size(); ++i) EXPECT_EQ(reader_->Fetch(ids[i]).state, CrashReader::DumpFetch::State::FileGone);
  const std::vector<CrashGroup> groups = reader_->Groups(10);
  ASSERT_EQ(groups.size(), 1u);
  EXPECT_EQ(groups[0].dumps, 5);
}

TEST_P(CrashStoreTest, UnreadableDumpsPushOutOnlyEachOtherWithinTheirShare) {
  const std::vector<std::string> readable = DistinctDumps(2);
  const std::string junk(1000, 'x');
  Bound(DumpLimits{uint64_t{1} << 30, 2500, 100, std::nullopt});
  const int64_t first = Store(readable[0], kAt, "1", "1.0").id;
  std::vector<int64_t> unreadable;
  for (int i = 0; i < 4; ++i) unreadable.push_back(Store(junk, kAt + 100 + i, "9", "").id);
  Store(readable[1], kAt + 200, "1", "1.0");
  EXPECT_EQ(reader_->Fetch(first).state, CrashReader::DumpFetch::State::Here) << "the oldest file, but readable";
  EXPECT_EQ(reader_->Fetch(unreadable[0]).state, CrashReader::DumpFetch::State::FileGone);
  EXPECT_EQ(reader_->Fetch(unreadable[1]).state, CrashReader::DumpFetch::State::FileGone);
  EXPECT_EQ(reader_->Fetch(unreadable[3]).state, CrashReader::DumpFetch::State::Here);
  EXPECT_EQ(writer_->Stats().keptUnreadableBytes, 2000u);
  EXPECT_THROW(Store(std::string(2501, 'y'), kAt + 300, "9", ""), DumpsFullError) << "larger than the share";
}

TEST_P(CrashStoreTest, ADumpThatCanNeverFitIsRefusedAndLeavesNoFile) {
  const std::string dump = Fixture();
  Bound(DumpLimits{dump.size() - 1, dump.size(), 100, std::nullopt});
  EXPECT_THROW(Store(dump, kAt, "1", "1.0"), DumpsFullError);
  EXPECT_TRUE(Files().empty());
  EXPECT_TRUE(reader_->Groups(10).empty());
  EXPECT_EQ(writer_->Stats().refusedFull, 1u);
}

TEST_P(CrashStoreTest, RetentionDropsTheFilesOlderThanItsWindow) {
  const std::vector<std::string> dumps = DistinctDumps(3);
  // The writer sweeps by the real clock too (at once and every minute), so the times are real ones,
  // with margins that make its sweep and the test's agree.
  const int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  Bound(DumpLimits{uint64_t{1} << 30, uint64_t{1} << 24, 100, 2});
  const int64_t old = Store(dumps[0], now - 3 * 86400000LL, "1", "1.0").id;
  const int64_t edge = Store(dumps[1], now - 2 * 86400000LL + 600000, "1", "1.0").id;
  const int64_t fresh = Store(dumps[2], now - 1000, "1", "1.0").id;
  writer_->DropExpired(now);
  EXPECT_EQ(reader_->Fetch(old).state, CrashReader::DumpFetch::State::FileGone);
  EXPECT_GE(reader_->Fetch(old).droppedAtMs, now - 600000);
  EXPECT_EQ(reader_->Fetch(edge).state, CrashReader::DumpFetch::State::Here);
  EXPECT_EQ(reader_->Fetch(fresh).state, CrashReader::DumpFetch::State::Here);
  EXPECT_EQ(Files().size(), 2u);
}

// Uploads written at the same time reserve their room first: together they never pass the quota.
TEST_P(CrashStoreTest, ConcurrentUploadsNeverPassTheQuotaTogether) {
  const std::vector<std::string> dumps = DistinctDumps(24);
  const uint64_t size = dumps[0].size();
  const uint64_t quota = 4 * size;
  Bound(DumpLimits{quota, quota, 100, std::nullopt});
  std::atomic<int> next{0};
  std::atomic<int> stored{0};
  std::atomic<int> refused{0};
  std::atomic<uint64_t> most{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = next++; i < 24; i = next++) {
        try {
          Store(dumps[static_cast<size_t>(i)], kAt + i, "1", "1.0");
          ++stored;
        } catch (const DumpsFullError&) {
          ++refused;
        }
        const uint64_t now = FileBytes();
        uint64_t seen = most.load();
        while (now > seen && !most.compare_exchange_weak(seen, now)) {
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(stored + refused, 24);
  EXPECT_GE(stored, 4);
  EXPECT_LE(most.load(), quota) << "the files on disk never passed the quota";
  EXPECT_LE(FileBytes(), quota);
  EXPECT_EQ(writer_->Stats().keptBytes, FileBytes());
  EXPECT_EQ(reader_->Groups(100).size(), static_cast<size_t>(stored.load()));
}

// Version 6 notes when a dump's file was dropped; a version 5 database's dumps all count as kept.
TEST_P(CrashStoreTest, AVersionFiveDatabaseGetsItsDumpsCountedAsKept) {
  const CrashWriter::Stored before = Store(Fixture(), kAt, "1", "1.0");
  writer_.reset();
  // Back to version 5: version 10's indexes, version 9's decisions and claims, version 8's states,
  // version 7's analysis tables and columns go first.
  Execute({"DROP INDEX crash_group_releases_release", "DROP INDEX crash_group_history_release",
           "DELETE FROM schema_version WHERE version = 10"});
  Execute({"DROP TABLE alert_claims", "ALTER TABLE crashes DROP COLUMN group_pending",
           "ALTER TABLE crash_groups DROP COLUMN announced", "DELETE FROM schema_version WHERE version = 9"});
  Execute({"DROP TABLE crash_group_history", "DROP INDEX crash_groups_state", "ALTER TABLE crash_groups DROP COLUMN state",
           "ALTER TABLE crash_groups DROP COLUMN resolved_in", "ALTER TABLE crash_groups DROP COLUMN release_named",
           "ALTER TABLE crash_groups DROP COLUMN regressed_in", "DELETE FROM schema_version WHERE version = 8"});
  // Back to version 5: version 7's analysis tables and columns go first.
  Execute({"DROP TABLE crash_jobs", "DROP TABLE crash_modules", "DROP TABLE crash_group_moves",
           "ALTER TABLE crashes DROP COLUMN stack", "ALTER TABLE crash_groups DROP COLUMN function_name",
           "DELETE FROM schema_version WHERE version = 7"});
  Execute({"DROP INDEX crashes_kept", "DROP INDEX crashes_group_kept",
           "ALTER TABLE crashes DROP COLUMN dump_dropped_at_ms", "DELETE FROM schema_version WHERE version = 6"});
  EXPECT_THROW(Reader()->Summary({}), StoreError) << "the database is at version 5 again";
  Writer();  // migrates
  Bound(DumpLimits{});
  EXPECT_EQ(writer_->Stats().keptBytes, Fixture().size());
  const CrashPage page = reader_->CrashesOf(before.analysis.signatureId, 10);
  ASSERT_EQ(page.crashes.size(), 1u);
  EXPECT_EQ(page.crashes[0].dumpDroppedAtMs, 0);
  EXPECT_EQ(reader_->Dump(before.id), Fixture());
}

// Collectors sharing the database record dumps left to their workers into one group at once: between
// them they find one new group, and, once the group is resolved, one regression with its history row.
// Whether the analysis moves the dumps into a function group or leaves them in their offset group.
TEST_P(CrashStoreTest, CollectorsRecordingIntoOneGroupTogetherFindOneNewGroupAndOneRegression) {
  constexpr int kCollectors = 8;
  std::vector<std::unique_ptr<CrashJobs>> collectors;
  for (int c = 0; c < kCollectors; ++c) {
    collectors.push_back(std::make_unique<CrashJobs>(OpenSession(url(), SessionRole::Writer)));
  }
  const auto count = [](const std::vector<DumpGroupEffect>& effects, bool DumpGroupEffect::*what) {
    return std::count_if(effects.begin(), effects.end(), [what](const DumpGroupEffect& e) { return e.*what; });
  };
  for (const bool byFunction : {true, false}) {
    SCOPED_TRACE(byFunction ? "moved into a function group" : "kept in its offset group");
    DumpPlan plan = TypicalCrash(CpuArchitecture::X64);
    plan.exception.address += byFunction ? 0 : 0x40;
    const std::string dump = Bytes(BuildMinidump(plan));
    const CrashAnalysis analysis = AnalyzeCrashDump(dump);
    CrashRegrouping into{analysis.signatureId, analysis.signature, analysis.module, analysis.moduleVersion,
                         "", analysis.code, analysis.frames, "[]"};
    if (byFunction) {
      into = CrashRegrouping{"f00d00000000c0de", "QORAClient.exe Render 0xC0000005", "QORAClient.exe", "",
                             "Render", 0xC0000005, {"QORAClient.exe+0x1a2b"}, "[]"};
    }
    // Stores a dump of the release for each collector, left to the workers, and lets every collector
    // record what it claims at once; the effects of all.
    const auto recordTogether = [&](const std::string& release) {
      for (int c = 0; c < kCollectors; ++c) {
        const CrashWriter::Stored stored = writer_->Store(
            CrashReceipt{kAt + c, "10.0.0.1", std::to_string(c), "77", "QORAClient", release, dump}, true);
        EXPECT_FALSE(stored.group.decided);
      }
      std::mutex mutex;
      std::vector<DumpGroupEffect> effects;
      std::vector<std::thread> threads;
      for (const std::unique_ptr<CrashJobs>& collector : collectors) {
        threads.emplace_back([&, jobs = collector.get()] {
          for (;;) {
            const CrashJobs::Claim claim = jobs->ClaimBatch(kAt + 100000, 60000, 1);
            if (claim.crashIds.empty()) return;
            const DumpGroupEffect effect = jobs->Record(claim.crashIds[0], claim, into, kAt + 100000);
            std::lock_guard<std::mutex> lock(mutex);
            effects.push_back(effect);
          }
        });
      }
      for (std::thread& thread : threads) thread.join();
      return effects;
    };

    const std::vector<DumpGroupEffect> first = recordTogether("1.0");
    ASSERT_EQ(first.size(), static_cast<size_t>(kCollectors));
    EXPECT_EQ(count(first, &DumpGroupEffect::decided), kCollectors);
    EXPECT_EQ(count(first, &DumpGroupEffect::newGroup), 1);
    EXPECT_EQ(count(first, &DumpGroupEffect::regressed), 0);
    for (const DumpGroupEffect& effect : first) EXPECT_EQ(effect.signatureId, into.signatureId);
    EXPECT_EQ(reader_->Group(into.signatureId)->dumps, kCollectors);
    if (byFunction) {
      EXPECT_FALSE(reader_->Group(analysis.signatureId)) << "the offset group the dumps passed through is gone";
    }

    ASSERT_TRUE(writer_->ChangeState(into.signatureId, StateChange{GroupStateKind::Resolved, std::string("1.0")}, kAt));
    const std::vector<DumpGroupEffect> second = recordTogether("1.1");
    ASSERT_EQ(second.size(), static_cast<size_t>(kCollectors));
    EXPECT_EQ(count(second, &DumpGroupEffect::newGroup), 0);
    ASSERT_EQ(count(second, &DumpGroupEffect::regressed), 1);
    const DumpGroupEffect& regression =
        *std::find_if(second.begin(), second.end(), [](const DumpGroupEffect& e) { return e.regressed; });
    EXPECT_EQ(regression.resolvedIn, "1.0");
    EXPECT_EQ(regression.release, "1.1");
    EXPECT_EQ(regression.title, byFunction ? "Render" : analysis.signature);
    EXPECT_GT(regression.dumps, kCollectors);
    EXPECT_LE(regression.dumps, 2 * kCollectors);
    const std::vector<GroupHistoryEntry> history = reader_->History(into.signatureId, 10);
    ASSERT_EQ(history.size(), 2u);
    EXPECT_EQ(history[0].cause.rfind("dump ", 0), 0u);
    EXPECT_EQ(history[0].release, "1.1");
    EXPECT_EQ(reader_->Group(into.signatureId)->state.regressedIn, "1.1");
    EXPECT_EQ(reader_->Group(into.signatureId)->dumps, 2 * kCollectors);
  }
}

// Version 9 decides dumps where the worker lands them; a version 8 database's groups had their first
// dump decided at intake, so a dump that joins one later makes no new group.
TEST_P(CrashStoreTest, AVersionEightDatabasesGroupsAreNotNewAgain) {
  const std::string dump = Bytes(BuildMinidump(TypicalCrash(CpuArchitecture::X64)));
  const CrashWriter::Stored before = Store(dump, kAt, "1", "1.0");
  EXPECT_TRUE(before.group.decided);
  EXPECT_TRUE(before.group.newGroup);
  writer_.reset();
  // Back to version 8: version 10's indexes go first.
  Execute({"DROP INDEX crash_group_releases_release", "DROP INDEX crash_group_history_release",
           "DELETE FROM schema_version WHERE version = 10"});
  Execute({"DROP TABLE alert_claims", "ALTER TABLE crashes DROP COLUMN group_pending",
           "ALTER TABLE crash_groups DROP COLUMN announced", "DELETE FROM schema_version WHERE version = 9"});
  Writer();  // migrates
  Bound(DumpLimits{});
  const CrashWriter::Stored after = Store(dump, kAt + 1, "1", "1.0");
  EXPECT_EQ(after.analysis.signatureId, before.analysis.signatureId);
  EXPECT_TRUE(after.group.decided);
  EXPECT_FALSE(after.group.newGroup);
  EXPECT_EQ(after.group.dumps, 2);
}

QORA_STORE_BOTH_DATABASES(CrashStoreTest);

// Alerts claimed in the database by collectors sharing it: the first claim of a kind and subject in a
// window wins, whichever collector makes the next one.
class AlertClaimsTest : public StoreTest {};

TEST_P(AlertClaimsTest, TheFirstClaimInAWindowWinsForEveryCollector) {
  Writer();  // brings the schema up to date
  AlertClaims one(OpenSession(url(), SessionRole::Writer));
  AlertClaims other(OpenSession(url(), SessionRole::Writer));
  constexpr int64_t kWindow = 3'600'000;
  struct Row {
    AlertClaims* by;
    const char* kind;
    const char* subject;
    int64_t atMs;
    bool claimed;
  };
  const std::vector<Row> rows = {
      {&one, "regression", "g1", kAt, true},
      {&other, "regression", "g1", kAt + 1, false},          // the other collector, same window
      {&one, "regression", "g1", kAt + kWindow - 1, false},  // still within it
      {&other, "new_group", "g1", kAt + 2, true},            // another kind
      {&other, "regression", "g2", kAt + 3, true},           // another subject
      {&other, "regression", "g1", kAt + kWindow, true},     // the window has passed
      {&one, "regression", "g1", kAt + kWindow + 1, false},  // and a new one began
      {&one, "crash_free_below", "3.1.0.6", kAt + 10, true},
      {&other, "crash_free_below", "3.1.0.6", kAt + 20, false},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(row.by->Claim(row.kind, row.subject, row.atMs, kWindow), row.claimed)
        << row.kind << " " << row.subject << " at +" << row.atMs - kAt;
  }
  // Claims older than the window are deleted as new ones are made: the table holds one window's. A
  // claim that counts every claim ever made as within its window gets through only where none is left.
  one.Claim("new_group", "g3", kAt + 3 * kWindow, kWindow);
  const std::unique_ptr<SqlSession> session = OpenSession(url(), SessionRole::Writer);
  for (const auto& [kind, subject, left] : std::vector<std::tuple<std::string, std::string, bool>>{
           {"regression", "g1", false}, {"new_group", "g1", false}, {"crash_free_below", "3.1.0.6", false},
           {"new_group", "g3", true}}) {
    SqlTransaction transaction(*session, TransactionKind::Write);
    const bool claimed = !session->Run(Query::ClaimAlert, {kind, subject, kAt + 3 * kWindow, int64_t{0}}).empty();
    transaction.Commit();
    EXPECT_EQ(claimed, !left) << kind << " " << subject;
  }
}

QORA_STORE_BOTH_DATABASES(AlertClaimsTest);

// Run health by the release the runs named, newest version first.
class ReleaseHealthTest : public StoreTest {};

TEST_P(ReleaseHealthTest, GroupsRunsAndTheCrashFreeRateByRelease) {
  struct RunRow {
    std::string cid, csid, release, outcome;
    int64_t atMs;
  };
  const std::vector<RunRow> runs = {
      {"1", "11", "4.2.1.907", "monitor_clean", kAt},
      {"1", "12", "4.2.1.907", "monitor_caught_crash", kAt + 1},
      {"2", "21", "4.2.1.907", "monitor_clean", kAt + 2},
      {"2", "22", "4.10.0.1", "monitor_clean", kAt + 3},
      {"3", "31", "4.9", "monitor_caught_last_chance_exception", kAt + 4},
      {"3", "32", "", "monitor_clean", kAt + 5},
      {"3", "33", "1..2", "monitor_clean", kAt + 6},  // not a version: as no release
      {"4", "41", "4.9", "", kAt + kDayMs},              // open
  };
  std::vector<StampedRecord> records;
  int64_t seq = 0;
  for (const RunRow& run : runs) {
    records.push_back({{7, ++seq}, EventRecord{run.atMs, "p", run.cid, run.csid, "monitor_client_started", run.release}});
    if (!run.outcome.empty()) {
      records.push_back({{7, ++seq}, EventRecord{run.atMs + 100, "p", run.cid, run.csid, run.outcome, run.release}});
    }
  }
  Writer()->Write(records);
  const std::unique_ptr<StoreReader> reader = Reader();

  const std::vector<ReleaseHealth> all = reader->HealthByRelease({}, std::nullopt);
  ASSERT_EQ(all.size(), 4u);
  EXPECT_EQ(all[0].release, "4.10.0.1");
  EXPECT_EQ(all[0].health.runs, 1);
  EXPECT_EQ(all[1].release, "4.9");
  EXPECT_EQ(all[1].health.runs, 2);
  EXPECT_EQ(all[1].health.open, 1);
  EXPECT_EQ(all[1].health.crashFreeRate, 0.0);
  EXPECT_EQ(all[2].release, "4.2.1.907");
  EXPECT_EQ(all[2].health.runs, 3);
  ASSERT_TRUE(all[2].health.crashFreeRate);
  EXPECT_DOUBLE_EQ(*all[2].health.crashFreeRate, 2.0 / 3.0);
  EXPECT_EQ(all[3].release, "");
  EXPECT_EQ(all[3].health.runs, 2);

  const std::vector<ReleaseHealth> firstDay = reader->HealthByRelease({kAt, kAt + kDayMs}, std::nullopt);
  ASSERT_EQ(firstDay.size(), 4u);
  EXPECT_EQ(firstDay[1].health.runs, 1) << "the open run of 4.9 began the next day";
  const std::vector<ReleaseHealth> client = reader->HealthByRelease({}, std::string("2"));
  ASSERT_EQ(client.size(), 2u);
  EXPECT_EQ(client[0].release, "4.10.0.1");
  EXPECT_EQ(client[1].release, "4.2.1.907");
}

TEST_P(ReleaseHealthTest, FoldsVersionsPastTheLimitIntoOlder) {
  std::vector<StampedRecord> records;
  for (int i = 0; i < static_cast<int>(kMostReleases) + 5; ++i) {
    records.push_back({{9, i + 1}, EventRecord{kAt + i, "p", "1", std::to_string(100 + i), "monitor_clean",
                                               "1." + std::to_string(i)}});
  }
  Writer()->Write(records);
  const std::vector<ReleaseHealth> releases = Reader()->HealthByRelease({}, std::nullopt);
  ASSERT_EQ(releases.size(), kMostReleases + 1);
  EXPECT_EQ(releases.front().release, "1." + std::to_string(kMostReleases + 4));
  EXPECT_EQ(releases.back().release, kOlderReleases);
  EXPECT_EQ(releases.back().health.runs, 5);
}

QORA_STORE_BOTH_DATABASES(ReleaseHealthTest);

}  // namespace
}  // namespace qora::collector::test
