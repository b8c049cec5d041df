// A collector on a small filesystem of its own: crash uploads from many forwarded addresses cannot
// take it past the free-space floor while the monitor events sent beside them are all stored, and
// /healthz says 503 within a second of the journal failing on a full disk and 200 again once it has
// room. The filesystem is a tmpfs mounted in a mount namespace of the collector's own (unshare -m);
// where mounting is not allowed, the health rows fall back to a journal filled under a small
// --journal-limit while the database is locked, and the floor row is skipped.
#include <fcntl.h>
#include <sqlite3.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>

#include "service/service_test.h"
#include "support/crash_requests.h"
#include "support/scratch_folder.h"
#include "support/small_disk.h"

namespace qora::collector::test {
// Named rather than anonymous: the service tests are built as one unit, beside helpers of the same names.
namespace disk_bounds {
namespace {

constexpr int kDiskMiB = 48;
constexpr auto kWithin = std::chrono::seconds(1);

std::string Form(const std::string& dump) { return CrashForm(dump, UploadFields{"1", "2", "QORAClient", "4.2.1.907"}); }

// What the database holds, through the admin API: SQLite resolves /proc/PID/root to the test's own
// root, so the file cannot be opened from here.
int64_t StoredEvents(int adminPort) {
  try {
    return StoredEventCount(adminPort);
  } catch (const std::exception&) {
    return -1;
  }
}

int64_t StoredDumps(int adminPort) {
  int64_t dumps = 0;
  const nlohmann::json crashes = GetJson(adminPort, "/api/crashes?limit=1000");
  for (const auto& group : crashes["groups"]) dumps += group["dumps"].get<int64_t>();
  return dumps;
}

// The bytes that the journal and the database hold on the disk: the events may write below the floor,
// which is kept for them, so the floor is checked on what the dumps alone left free.
uint64_t EventBytes(const std::string& disk) { return BytesOnDisk(disk, "/dumps"); }

// Polls until `holds` or the deadline; true when it held in time.
bool Within(std::chrono::steady_clock::duration limit, const std::function<bool()>& holds) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (holds()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

int Healthz(int port) {
  int status = 0;
  GetText(port, "/healthz", &status);
  return status;
}

// Writes zeros to `path` until the filesystem refuses more.
void FillUntilFull(const std::string& path) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0) << path;
  const std::string block(1 << 16, '\0');
  while (write(fd, block.data(), block.size()) > 0) {
  }
  for (size_t size = 4096; size > 0; size /= 2) {
    while (write(fd, block.data(), size) > 0) {
    }
  }
  close(fd);
}

class DiskBoundsTest : public ::testing::Test {
 protected:
  // The collector with everything it writes on the tmpfs at folder_; its files are reached through
  // /proc/PID/root, where its mount namespace shows them.
  void StartOnSmallDisk(std::vector<std::string> arguments) {
    arguments.insert(arguments.end(), {"--journal", folder_.path() + "/journal", "--dump-dir",
                                       folder_.path() + "/dumps", "--trusted-proxy", "127.0.0.1"});
    collector_ = std::make_unique<CollectorProcess>("sqlite:" + folder_.path() + "/db.sqlite", arguments,
                                                    "127.0.0.1:0", TmpfsLauncher(folder_.path(), kDiskMiB));
    disk_ = "/proc/" + std::to_string(collector_->pid()) + "/root" + folder_.path();
  }

  ScratchFolder folder_;
  std::unique_ptr<CollectorProcess> collector_;
  std::string disk_;  // the tmpfs, as this process sees it
};

TEST_F(DiskBoundsTest, UploadsFromManyAddressesStopAtTheFloorAndTheEventsBesideThemAreAllStored) {
  if (!CanMountTmpfs()) GTEST_SKIP() << "mounting a tmpfs in a mount namespace is not allowed here";
  std::printf("filesystem: a %d MiB tmpfs in the collector's own mount namespace\n", kDiskMiB);
  constexpr uint64_t kFloor = uint64_t{16} << 20;
  // The quota does not bind here (its unreadable share is far above the disk): only the floor does.
  StartOnSmallDisk({"--min-free-space", "16MiB", "--dump-quota", "1TiB", "--max-dump-size", "4194304"});
  const std::string body = Form(std::string(3 << 20, 'x'));  // an unreadable dump, kept all the same

  std::atomic<bool> uploading{true};
  std::atomic<uint64_t> leastFree{UINT64_MAX};
  const uint64_t eventBytesBefore = EventBytes(disk_);
  std::thread watcher([&] {
    while (uploading) {
      const uint64_t eventBytes = EventBytes(disk_);
      const uint64_t free =
          FreeBytes(disk_) + (eventBytes > eventBytesBefore ? eventBytes - eventBytesBefore : 0);
      uint64_t seen = leastFree.load();
      while (free < seen && !leastFree.compare_exchange_weak(seen, free)) {
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  std::atomic<int> eventsAnswered{0};
  std::atomic<int> eventsRefused{0};
  std::thread events([&] {
    for (int i = 0; uploading || i < 200; ++i) {
      int status = 0;
      try {
        status = StatusOf(
            SendRaw(collector_->port(), AgentRequest("77", std::to_string(i), "monitor_start"), Ending::ReadAnswer));
      } catch (const std::exception&) {
      }
      (status == 204 ? eventsAnswered : eventsRefused)++;
    }
  });
  std::atomic<int> stored{0};
  std::atomic<int> refused{0};
  std::atomic<int> cut{0};
  std::atomic<int> next{0};
  std::mutex otherMutex;
  std::vector<std::string> other;  // answers that are neither stored nor the floor's refusal
  std::vector<std::thread> uploaders;
  for (int t = 0; t < 6; ++t) {
    uploaders.emplace_back([&] {
      for (int i = next++; i < 40; i = next++) {
        const std::string sender = "10.0." + std::to_string(i / 200) + "." + std::to_string(i % 200 + 1);
        try {
          const std::string answer = SendRaw(collector_->port(), CrashUploadRequest(body, sender), Ending::ReadAnswer);
          const int status = StatusOf(answer);
          if (status == 200) {
            ++stored;
          } else if (status == 503 && answer.find("too little free disk space") != std::string::npos) {
            ++refused;
          } else {
            std::lock_guard<std::mutex> lock(otherMutex);
            const size_t head = answer.find("\r\n\r\n");
            other.push_back(std::to_string(status) + " " + (head == std::string::npos ? "" : answer.substr(head + 4)));
          }
        } catch (const std::exception&) {
          // Refused from the head: the 503 and the close came while the body was still going out.
          ++cut;
        }
      }
    });
  }
  for (std::thread& uploader : uploaders) uploader.join();
  uploading = false;
  events.join();
  watcher.join();

  std::printf("uploads stored %d, refused %d (%d cut off while sending); least free space the dumps left %llu bytes; events "
              "answered %d\n",
              stored.load(), refused.load() + cut.load(), cut.load(), static_cast<unsigned long long>(leastFree.load()),
              eventsAnswered.load());
  // An upload answered otherwise (the database busy, say) leaves its room free: the disk would not be
  // at the floor for the upload below.
  EXPECT_EQ(other, std::vector<std::string>{}) << "uploads neither stored nor refused at the floor";
  EXPECT_EQ(stored + refused + cut + static_cast<int>(other.size()), 40);
  EXPECT_GE(stored, 3);
  EXPECT_GE(refused + cut, 20) << "3 MiB each could not all fit above the floor of a 48 MiB disk";
  EXPECT_GE(leastFree.load(), kFloor) << "the uploads took the disk past the floor";
  EXPECT_EQ(eventsRefused, 0);

  // At the floor, an upload is refused from its head alone: no body is sent, and the answer comes.
  HeldConnection held(collector_->port());
  const std::string request = CrashUploadRequest(body, "10.9.9.9");
  const std::string head = request.substr(0, request.find("\r\n\r\n") + 4);
  ASSERT_EQ(send(held.socket(), head.data(), head.size(), MSG_NOSIGNAL), static_cast<ssize_t>(head.size()));
  pollfd wait{held.socket(), POLLIN, 0};
  ASSERT_EQ(poll(&wait, 1, 5000), 1) << "no answer without the body";
  char answer[64] = {};
  ASSERT_GT(recv(held.socket(), answer, sizeof answer - 1, 0), 0);
  EXPECT_EQ(StatusOf(answer), 503);

  EXPECT_TRUE(Within(std::chrono::seconds(10), [&] {
    return StoredEvents(collector_->adminPort()) == eventsAnswered.load();
  })) << "every event answered is stored";
  EXPECT_EQ(StoredDumps(collector_->adminPort()), stored.load());
  EXPECT_GE(Metric(collector_->adminPort(), "qora_uploads_refused_floor_total"), refused.load());
}

TEST_F(DiskBoundsTest, HealthSays503WithinASecondOfTheJournalFailingAnd200OnceItHasRoom) {
  if (!CanMountTmpfs()) {
    std::printf("filesystem: mounting is not allowed here; the journal fills under --journal-limit instead\n");
    ScratchDatabase database(ScratchDatabase::Kind::Sqlite);
    CollectorProcess collector(database.url(), {"--journal", database.journal(), "--journal-limit", "64KiB"});
    ASSERT_EQ(Healthz(collector.port()), 200);
    // The database locked by this test: the forwarder cannot drain, and the journal fills.
    sqlite3* lock = nullptr;
    ASSERT_EQ(sqlite3_open(database.sqlitePath().c_str(), &lock), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(lock, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
    for (int i = 0; i < 5000; ++i) {
      const std::string answer = SendRaw(collector.port(), AgentRequest("1", std::to_string(i), "monitor_start"),
                                         Ending::ReadAnswer);
      if (StatusOf(answer) == 503) break;
    }
    const auto full = std::chrono::steady_clock::now();
    EXPECT_TRUE(Within(kWithin, [&] { return Healthz(collector.port()) == 503; }));
    EXPECT_LT(std::chrono::steady_clock::now() - full, kWithin);
    EXPECT_NE(GetText(collector.adminPort(), "/healthz").find("journal room: full"), std::string::npos);
    sqlite3_exec(lock, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(lock);
    EXPECT_TRUE(Within(std::chrono::seconds(15), [&] { return Healthz(collector.port()) == 200; }));
    return;
  }
  std::printf("filesystem: a %d MiB tmpfs in the collector's own mount namespace\n", kDiskMiB);
  StartOnSmallDisk({"--min-free-space", "4MiB"});
  const int port = collector_->port();
  const int admin = collector_->adminPort();
  ASSERT_EQ(Healthz(port), 200);
  ASSERT_EQ(StatusOf(SendRaw(port, AgentRequest("1", "1", "monitor_start"), Ending::ReadAnswer)), 204);

  // The disk fills (another program, a log gone wild). The journal's last page may still take a few
  // records; then an append fails.
  const std::string filler = disk_ + "/filler";
  FillUntilFull(filler);
  int answered = 1;
  int status = 204;
  for (int i = 0; i < 1000 && status == 204; ++i) {
    status = StatusOf(SendRaw(port, AgentRequest("1", "1", "monitor_ping"), Ending::ReadAnswer));
    if (status == 204) ++answered;
  }
  const auto failed = std::chrono::steady_clock::now();
  ASSERT_EQ(status, 503) << "the journal cannot append on a full disk";
  EXPECT_TRUE(Within(kWithin, [&] { return Healthz(port) == 503; }));
  EXPECT_LT(std::chrono::steady_clock::now() - failed, kWithin) << "503 within a second of the journal failing";
  // The free space is read at most every quarter second: the floor shows within a second too.
  std::string detail;
  EXPECT_TRUE(Within(kWithin, [&] {
    detail = GetText(admin, "/healthz");
    return detail.find("journal disk: under the free-space floor") != std::string::npos;
  })) << detail;
  EXPECT_NE(detail.find("journal write: failed"), std::string::npos) << detail;
  EXPECT_EQ(Metric(admin, "qora_journal_write_failed"), 1);
  EXPECT_EQ(Metric(admin, "qora_journal_under_floor"), 1);
  EXPECT_EQ(Metric(admin, "qora_healthy"), 0);

  // Room again: 200 within a second, with no event needed to find out.
  ASSERT_EQ(unlink(filler.c_str()), 0);
  const auto recovered = std::chrono::steady_clock::now();
  EXPECT_TRUE(Within(kWithin, [&] { return Healthz(port) == 200; })) << GetText(admin, "/healthz");
  EXPECT_LT(std::chrono::steady_clock::now() - recovered, kWithin + std::chrono::milliseconds(200));
  EXPECT_EQ(Metric(admin, "qora_journal_write_failed"), 0);
  EXPECT_EQ(StatusOf(SendRaw(port, AgentRequest("1", "1", "monitor_clean"), Ending::ReadAnswer)), 204);
  ++answered;
  EXPECT_TRUE(Within(std::chrono::seconds(15), [&] { return StoredEvents(admin) == answered; }))
      << "the events answered before and after are stored: " << answered << " answered, " << StoredEvents(admin)
      << " stored\n"
      << GetText(admin, "/healthz");
}

// What the collector writes is private whatever the umask it was started with.
TEST_F(DiskBoundsTest, TheDatabaseFileAndTheDumpFolderAreForTheCollectorAlone) {
  ScratchFolder folder;
  const mode_t before = umask(0);
  ScratchDatabase database(ScratchDatabase::Kind::Sqlite);
  CollectorProcess collector(database.url(),
                             {"--journal", database.journal(), "--dump-dir", folder.path() + "/dumps"});
  umask(before);
  for (const std::string& path : {database.sqlitePath(), database.sqlitePath() + "-wal", folder.path() + "/dumps"}) {
    struct stat info {};
    ASSERT_EQ(stat(path.c_str(), &info), 0) << path;
    EXPECT_EQ(info.st_mode & 077, 0u) << path << " is open to others: " << std::oct << (info.st_mode & 0777);
  }
}

}  // namespace
}  // namespace disk_bounds
}  // namespace qora::collector::test
