// Hostile requests against the real collector, one row each, while monitor events keep arriving the
// agent's way (connect, send, close or reset without reading). Every event sent during an attack
// must be stored within seconds, and the collector's peak memory must stay within a fixed growth. Each
// row shows the events sent beside the attack and stored, the collector's peak resident memory during
// the row, and the bytes it holds on disk (journal, database and dumps). The rows attack one collector
// in turn, but for two that need a collector of their own: the disk filled by uploads (on a small
// tmpfs in its own mount namespace) and the IPv6 /64 (in a network namespace whose loopback has IPv6
// addresses), each skipped where the machine does not allow it. scripts/bench-hostile runs the table
// against the Release build, through QORA_COLLECTOR_BINARY.
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "service/service_test.h"
#include "support/crash_requests.h"
#include "support/ipv6_loopback.h"
#include "support/scratch_folder.h"
#include "support/small_disk.h"

namespace qora::collector::test {
// Named rather than anonymous: the service tests are built as one unit, beside helpers of the same names.
namespace hostile_table {
namespace {

// How far above what it held before its first row (its history in) the collector's resident size may
// peak in any row, whichever build it is: the sanitizers' shadow memory (some 150 MiB of the start) is
// then left out. A collector that copied an answer per Range part, or buffered every export asked
// for, passes it within one row.
constexpr int64_t kPeakGrowthBoundKiB = 128 * 1024;
constexpr int kHistory = 2000;          // events stored before the table, so that exports are large
constexpr int kEventsPerRow = 100;      // sent the agent's way during each attack
constexpr auto kStoredWithin = std::chrono::seconds(10);
const char kAttacker[] = "127.0.0.2";   // attackers come from addresses of their own
const char kSecondAttacker[] = "127.0.0.3";
const char kGuesser[] = "127.0.0.4";     // guesses the admin password
const char kAdmin[] = "127.0.0.5";       // the team, signing in meanwhile
const char kHonestUploader[] = "127.0.0.6";
const std::vector<std::string> kHalfClosers = {"127.0.0.7", "127.0.0.8"};
// The admin listener asks for a password, as it must off loopback; the rows that attack it send it.
const char kAdminPassword[] = "s3cret";
const char kAdminAuthorization[] = "Authorization: Basic YWRtaW46czNjcmV0\r\n";  // admin:s3cret

struct Ports {
  int publicPort;
  int adminPort;
};

std::string Get(const std::string& target, const std::string& extraFields = "") {
  return "GET " + target + " HTTP/1.1\r\n" + extraFields + "\r\n";
}

std::string BodyOf(const std::string& answer) {
  const size_t end = answer.find("\r\n\r\n");
  return end == std::string::npos ? "" : answer.substr(end + 4);
}

// Runs `count` jobs over `threads` threads.
void InParallel(int count, int threads, const std::function<void(int)>& job) {
  std::atomic<int> next{0};
  std::vector<std::thread> running;
  for (int t = 0; t < threads; ++t) {
    running.emplace_back([&] {
      for (int i = next++; i < count; i = next++) job(i);
    });
  }
  for (std::thread& thread : running) thread.join();
}

void AdminPathsOnThePublicPort(const Ports& ports) {
  for (const char* path : {"/", "/client?cid=5", "/latest", "/api/events", "/api/summary", "/export/events.csv",
                           "/metrics", "/api/events/../summary", "/%61pi/summary"}) {
    const std::string answer = SendRaw(ports.publicPort, Get(path), Ending::ReadAnswer, kAttacker);
    EXPECT_EQ(StatusOf(answer), 404) << path;
    EXPECT_EQ(BodyOf(answer), "") << path;
  }
}

// The head promises a large body that then comes a byte at a time: refused before it is read.
void TrickledPostBody(const Ports& ports) {
  InParallel(50, 50, [&](int) {
    HeldConnection slow(ports.publicPort, kAttacker);
    const std::string head = "POST /catalog/qora_monitor_submit.php HTTP/1.1\r\nContent-Length: 1000000\r\n\r\n";
    send(slow.socket(), head.data(), head.size(), MSG_NOSIGNAL);
    std::string answer;
    for (int i = 0; i < 20 && answer.empty(); ++i) {
      send(slow.socket(), "x", 1, MSG_NOSIGNAL);
      char block[512];
      const ssize_t got = recv(slow.socket(), block, sizeof block, MSG_DONTWAIT);
      if (got > 0) answer.assign(block, static_cast<size_t>(got));
      if (got == 0 || (got < 0 && errno != EAGAIN)) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(StatusOf(answer), 405) << "answered before the body, not after it";
  });
}

// Crash uploads whose bodies come a byte at a time, ten from each of seven addresses (as many as each
// address's allowance lets through at once): they hold connections, never a thread of the intake.
void TricklingUploadBodies(const Ports& ports) {
  const std::string head = "POST /crash_upload HTTP/1.0\r\nContent-Type: multipart/form-data; boundary=b\r\n"
                           "Content-Length: 4000000\r\n\r\n";
  std::vector<HeldConnection> uploads;
  for (int i = 0; i < 66; ++i) {
    uploads.emplace_back(ports.publicPort, "127.0.0." + std::to_string(20 + i / 10));
    send(uploads.back().socket(), head.data(), head.size(), MSG_NOSIGNAL);
  }
  for (int tick = 0; tick < 12; ++tick) {
    for (const HeldConnection& upload : uploads) send(upload.socket(), "x", 1, MSG_NOSIGNAL | MSG_DONTWAIT);
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
}

void ChunkedPost(const Ports& ports) {
  const std::string chunked = "Transfer-Encoding: chunked\r\n";
  EXPECT_EQ(StatusOf(SendRaw(ports.publicPort,
                             "POST /catalog/qora_monitor_submit.php HTTP/1.1\r\n" + chunked + "\r\n5\r\nhello\r\n",
                             Ending::ReadAnswer, kAttacker)),
            405);
  EXPECT_EQ(StatusOf(SendRaw(ports.publicPort, Get("/catalog/qora_monitor_submit.php?cid=1&csid=1&event=monitor_start",
                                                     chunked) + "5\r\nhello\r\n",
                             Ending::ReadAnswer, kAttacker)),
            413);
  EXPECT_EQ(StatusOf(SendRaw(ports.publicPort, Get("/corrupt_install.php?file_name=a", "Content-Length: 5\r\n") + "hello",
                             Ending::ReadAnswer, kAttacker)),
            413);
  EXPECT_EQ(StatusOf(SendRaw(ports.adminPort, std::string("DELETE /api/events HTTP/1.1\r\n") + kAdminAuthorization + "\r\n",
                             Ending::ReadAnswer, kAttacker)),
            405);
}

// As many parts as fit in a head: the answer is the whole export, once.
void ManyPartRange(const Ports& ports) {
  std::string parts = "Range: bytes=";
  for (int i = 0; i < 2700; ++i) parts += i == 0 ? "0-" : ",0-";
  const std::string whole = SendRaw(ports.adminPort, Get("/export/events.csv", kAdminAuthorization), Ending::ReadAnswer);
  ASSERT_EQ(StatusOf(whole), 200);
  InParallel(3, 3, [&](int) {
    const std::string answer = SendRaw(ports.adminPort, Get("/export/events.csv", kAdminAuthorization + parts + "\r\n"),
                                       Ending::ReadAnswer, kAttacker);
    EXPECT_EQ(StatusOf(answer), 200);
    EXPECT_GE(BodyOf(answer).size(), BodyOf(whole).size());
  });
}

void ExportsResetAtOnce(const Ports& ports) {
  InParallel(1000, 8, [&](int) {
    SendRaw(ports.adminPort, Get("/export/events.csv", kAdminAuthorization), Ending::Reset, kAttacker);
  });
}

// Readers with a tiny receive window that never read: each holds a heavy read until the answer
// deadline (2 s here), and nothing else.
void ExportReadersThatNeverRead(const Ports& ports) {
  std::vector<HeldConnection> readers;
  for (int i = 0; i < 128; ++i) {
    readers.emplace_back(ports.adminPort, i % 2 == 0 ? kAttacker : kSecondAttacker, 4096);
    const std::string request = Get("/export/events.csv", kAdminAuthorization);
    send(readers.back().socket(), request.data(), request.size(), MSG_NOSIGNAL);
  }
  std::this_thread::sleep_for(std::chrono::seconds(3));
}

void ThousandConnectionsFromOneAddress(const Ports& ports) {
  std::vector<HeldConnection> held;
  for (int i = 0; i < 1000; ++i) held.emplace_back(ports.publicPort, kAttacker);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  int stillOpen = 0;
  for (const HeldConnection& connection : held) stillOpen += connection.WaitClosedByServer(0) ? 0 : 1;
  EXPECT_LE(stillOpen, 64) << "one address holds at most its share";
  EXPECT_GE(stillOpen, 60) << "and its share is held, not cut";
}

void LargeRepairReport(const Ports& ports) {
  const std::string huge = "/corrupt_install.php?file_name=" + std::string(16 * 1024, 'a') + "&os_version=6.1";
  EXPECT_EQ(StatusOf(SendRaw(ports.publicPort, Get(huge), Ending::ReadAnswer, kAttacker)), 414);
  // Under the head limit, it is answered and kept, cut to its bound.
  const std::string large = "/corrupt_install.php?file_name=" + std::string(7000, 'b') + "&os_version=" +
                            std::string(500, '6') + "&file_length=1";
  EXPECT_EQ(StatusOf(SendRaw(ports.publicPort, Get(large), Ending::ReadAnswer, kAttacker)), 200);
}

std::string MetricsPage(const Ports& ports) {
  return BodyOf(SendRaw(ports.adminPort, Get("/metrics", kAdminAuthorization), Ending::ReadAnswer));
}

// Paths no route serves, paths below a route that serves a segment, and paths that try to end their
// label and write a line of their own: none of them reaches the page.
void MetricsPaths(const Ports& ports) {
  const std::string forged = "x%22%7D%201%0Aqora_collector_events_stored_total%209999%0A%23";
  const auto ask = [&](int i, const std::string& tail) {
    switch (i % 4) {
      case 0: SendRaw(ports.publicPort, Get("/nothing/" + tail), Ending::ReadAnswer, kAttacker); break;
      case 1: SendRaw(ports.adminPort, Get("/nothing-" + tail, kAdminAuthorization), Ending::ReadAnswer, kAttacker); break;
      case 2: SendRaw(ports.adminPort, Get("/crashes/" + tail, kAdminAuthorization), Ending::ReadAnswer, kAttacker); break;
      case 3: SendRaw(ports.adminPort, Get("/dumps/" + tail, kAdminAuthorization), Ending::ReadAnswer, kAttacker); break;
    }
  };
  // Every kind once, and the page itself, so that every label the flood can touch is there already.
  for (int i = 0; i < 4; ++i) ask(i, forged);
  MetricsPage(ports);
  const std::string before = MetricsPage(ports);
  InParallel(2000, 8, [&](int i) { ask(i, std::to_string(i) + forged); });
  const std::string after = MetricsPage(ports);
  EXPECT_EQ(std::count(after.begin(), after.end(), '\n'), std::count(before.begin(), before.end(), '\n'));
  EXPECT_LT(after.size(), before.size() + 200);
  EXPECT_EQ(after.find("9999"), std::string::npos);
}

// Guesses from one address as fast as 8 connections go, while the team signs in from another.
std::string PasswordGuessing(const Ports& ports) {
  const std::string wrong = "Authorization: Basic YWRtaW46d3Jvbmc=\r\n";  // admin:wrong
  std::atomic<int> checked{0};
  std::atomic<int> toldToWait{0};
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  InParallel(8, 8, [&](int) {
    while (std::chrono::steady_clock::now() < until) {
      const int status = StatusOf(SendRaw(ports.adminPort, Get("/api/summary", wrong), Ending::ReadAnswer, kGuesser));
      ++(status == 429 ? toldToWait : checked);
    }
  });
  // Ten free, then one after 1 s, 2 s, 4 s ...: sixteen take over a minute.
  EXPECT_LE(checked, 16);
  EXPECT_GT(toldToWait, 0);
  EXPECT_EQ(StatusOf(SendRaw(ports.adminPort, Get("/api/summary", kAdminAuthorization), Ending::ReadAnswer, kAdmin)), 200)
      << "another address is never held up";
  return "guesses checked " + std::to_string(checked.load()) + ", told to wait " + std::to_string(toldToWait.load());
}

std::string Form(const std::string& dump) { return CrashForm(dump, UploadFields{"9", "9", "QORAClient", "4.2.1.907"}); }

double Milliseconds(std::chrono::steady_clock::duration duration) {
  return std::chrono::duration<double, std::milli>(duration).count();
}

__attribute__((format(printf, 1, 2))) std::string Printed(const char* format, ...) {
  char text[200];
  va_list arguments;
  va_start(arguments, format);
  std::vsnprintf(text, sizeof text, format, arguments);
  va_end(arguments);
  return text;
}

// More upload bodies than a listener reads at once (128), ten from each of sixteen addresses, each
// sending next to nothing in its grace of 10 s and then 17 KiB/s, just above the 16 KiB/s the least
// pace asks: none of them is ever cut for its pace. An honest 1 MiB upload sent once they are past
// their grace takes the place of the one furthest behind, and is stored at once.
std::string SlowUploadBodies(const Ports& ports) {
  constexpr int kBodies = 160;
  const std::string head = "POST /crash_upload HTTP/1.0\r\nContent-Type: multipart/form-data; boundary=" +
                           kFormBoundary + "\r\nContent-Length: 1000000\r\n\r\n";
  std::vector<HeldConnection> uploads;
  for (int i = 0; i < kBodies; ++i) {
    uploads.emplace_back(ports.publicPort, "127.0.2." + std::to_string(10 + i / 10));
    send(uploads.back().socket(), head.data(), head.size(), MSG_NOSIGNAL);
  }
  const auto start = std::chrono::steady_clock::now();
  // Paced from 9 s on: the bodies began a little before `start`, and must be ahead of the pace at 10 s.
  const auto paced = start + std::chrono::seconds(9);
  const std::string quarter(17 * 1024 / 4, 'p');
  std::atomic<bool> trickling{true};
  std::vector<bool> answered(kBodies);
  int gaveWay = 0;
  std::thread feeder([&] {
    while (trickling) {
      const bool pacing = std::chrono::steady_clock::now() >= paced;
      for (size_t i = 0; i < uploads.size(); ++i) {
        if (answered[i]) continue;
        char block[512];
        if (recv(uploads[i].socket(), block, sizeof block, MSG_DONTWAIT) > 0) {
          // Told to come back later: a sender that heard so stops.
          answered[i] = true;
          ++gaveWay;
          continue;
        }
        if (pacing) {
          send(uploads[i].socket(), quarter.data(), quarter.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        } else {
          send(uploads[i].socket(), "x", 1, MSG_NOSIGNAL | MSG_DONTWAIT);
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
  });
  std::this_thread::sleep_until(start + std::chrono::seconds(11));
  const auto sending = std::chrono::steady_clock::now();
  const std::string honest = SendRaw(ports.publicPort, CrashUploadRequest(Form("MDMP" + std::string(1 << 20, 'h'))),
                                     Ending::ReadAnswer, kHonestUploader);
  const auto took = std::chrono::steady_clock::now() - sending;
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  trickling = false;
  feeder.join();
  EXPECT_EQ(StatusOf(honest), 200) << honest;
  EXPECT_LT(took, std::chrono::seconds(2)) << "the honest upload waited";
  EXPECT_GE(gaveWay, kBodies - 128) << "the bodies past the places gave way";
  const double seconds = std::chrono::duration<double>(took).count();
  return Printed("honest 1 MiB upload in %.0f ms (%.1f MiB/s); %d bodies gave way", Milliseconds(took),
                 seconds > 0 ? 1.0 / seconds : 0, gaveWay);
}

// Uploads whose senders shut their sending side down once the body is out, as some HTTP clients do:
// each is stored and answered, whether its body came with its head or well after.
std::string HalfClosedUploads(const Ports& ports) {
  constexpr int kUploads = 20;  // ten from each address, its allowance
  int stored = 0;
  for (int i = 0; i < kUploads; ++i) {
    const size_t size = i % 2 ? 100 * 1024 : 2 * 1024;
    const std::string answer = SendRaw(ports.publicPort, CrashUploadRequest(Form("MDMP" + std::string(size, 'q'))),
                                       Ending::HalfClose, kHalfClosers[static_cast<size_t>(i) / 10]);
    EXPECT_EQ(StatusOf(answer), 200) << size << " bytes: " << answer;
    stored += StatusOf(answer) == 200 ? 1 : 0;
  }
  return Printed("%d of %d half-closed uploads (2 and 100 KiB) stored and answered", stored, kUploads);
}

struct HostileRow {
  std::string name;
  // Returns what the row measured besides, for the table.
  std::function<std::string(const Ports&)> attack;
};

std::function<std::string(const Ports&)> Quiet(void (*attack)(const Ports&)) {
  return [attack](const Ports& ports) {
    attack(ports);
    return std::string();
  };
}

const std::vector<HostileRow>& Rows() {
  static const std::vector<HostileRow> rows = {
      {"admin paths on the public port", Quiet(AdminPathsOnThePublicPort)},
      {"a trickled POST body", Quiet(TrickledPostBody)},
      {"a chunked POST and bodies on GET", Quiet(ChunkedPost)},
      {"66 upload bodies trickling in", Quiet(TricklingUploadBodies)},
      {"160 slow upload bodies (the stall)", SlowUploadBodies},
      {"half-closed uploads", HalfClosedUploads},
      {"a Range of 2,700 parts", Quiet(ManyPartRange)},
      {"1,000 export requests reset at once", Quiet(ExportsResetAtOnce)},
      {"128 export readers that never read", Quiet(ExportReadersThatNeverRead)},
      {"1,000 connections from one address", Quiet(ThousandConnectionsFromOneAddress)},
      {"a repair report of 16 KiB", Quiet(LargeRepairReport)},
      {"2,000 metrics paths, forged ones too", Quiet(MetricsPaths)},
      {"password guessing", PasswordGuessing},
  };
  return rows;
}

int64_t StatusKiB(pid_t pid, const std::string& field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.compare(0, field.size() + 1, field + ":") == 0) return std::atoll(line.c_str() + field.size() + 1);
  }
  return -1;
}

// Starts the peak resident size (VmHWM) again from what the process holds now, so that each row shows
// its own peak; false where the kernel does not allow it (the peak is then the process's since start).
bool ResetPeakMemory(pid_t pid) {
  std::ofstream clear("/proc/" + std::to_string(pid) + "/clear_refs");
  clear << "5";
  clear.flush();
  return static_cast<bool>(clear);
}

int64_t QueryCount(const std::string& path, const char* sql) {
  sqlite3* db = nullptr;
  int64_t count = -1;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_busy_timeout(db, 2000);
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) == SQLITE_OK && sqlite3_step(statement) == SQLITE_ROW) {
      count = sqlite3_column_int64(statement, 0);
    }
    sqlite3_finalize(statement);
  }
  sqlite3_close(db);
  return count;
}

// Polls `count` until it reaches `at least` or kStoredWithin passes; its last value.
int64_t WaitForCount(const std::function<int64_t()>& count, int64_t atLeast) {
  const auto deadline = std::chrono::steady_clock::now() + kStoredWithin;
  int64_t now = count();
  while (now < atLeast && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    now = count();
  }
  return now;
}

// Monitor events sent the agent's way while an attack runs: kEventsPerRow of them at once, then one
// every 10 ms until the attack is over. An event counts as sent once its bytes went out.
class EventsBeside {
 public:
  using Send = std::function<void(int index)>;
  explicit EventsBeside(Send send)
      : thread_([this, send] {
          for (int i = 0; attacking_ || i < kEventsPerRow; ++i) {
            try {
              send(i);
              ++sent_;
            } catch (const std::exception&) {
              // Not sent at all: nothing the collector could store.
            }
            if (i >= kEventsPerRow) std::this_thread::sleep_for(std::chrono::milliseconds(10));
          }
        }) {}
  ~EventsBeside() { Finish(); }
  EventsBeside(const EventsBeside&) = delete;
  EventsBeside& operator=(const EventsBeside&) = delete;

  // Ends the events once the last batch is out; how many were sent.
  int Finish() {
    attacking_ = false;
    if (thread_.joinable()) thread_.join();
    return sent_;
  }

 private:
  std::atomic<bool> attacking_{true};
  std::atomic<int> sent_{0};
  std::thread thread_;
};

struct RowOutcome {
  int64_t startKiB = 0;  // the collector's resident size before the row, for a collector of its own
  int sent = 0;
  int64_t stored = 0;
  int64_t peakKiB = 0;
  uint64_t diskBytes = 0;
  std::string note;  // what the row measured besides, or why it was skipped
  bool skipped = false;
};

void PrintHeader() {
  std::printf("| %-68s | %6s | %6s | %9s | %9s | %s\n", "attack", "sent", "stored", "peak MiB", "disk MiB", "besides");
  std::printf("|%s|%s|%s|%s|%s|---\n", std::string(70, '-').c_str(), std::string(8, '-').c_str(),
              std::string(8, '-').c_str(), std::string(11, '-').c_str(), std::string(11, '-').c_str());
}

void PrintRow(const std::string& name, const RowOutcome& row) {
  if (row.skipped) {
    std::printf("| %-68s | %6s | %6s | %9s | %9s | %s\n", name.c_str(), "-", "-", "-", "-", row.note.c_str());
    return;
  }
  std::printf("| %-68s | %6d | %6lld | %9.1f | %9.1f | %s\n", name.c_str(), row.sent,
              static_cast<long long>(row.stored), static_cast<double>(row.peakKiB) / 1024,
              static_cast<double>(row.diskBytes) / (1 << 20), row.note.c_str());
}

// Crash uploads of 3 MiB under 40 addresses a reverse proxy names, at a collector whose journal,
// database and dumps share a 48 MiB disk with a floor of 16 MiB: they stop at the floor, and the
// events beside them are all stored. A collector of its own, on a tmpfs in its own mount namespace.
RowOutcome DiskFilledByForwardedUploads() {
  RowOutcome row;
  if (!CanMountTmpfs()) {
    row.skipped = true;
    row.note = "skipped: mounting a tmpfs in a mount namespace is not allowed here";
    return row;
  }
  constexpr int kDiskMiB = 48;
  constexpr uint64_t kFloor = uint64_t{16} << 20;
  constexpr int kUploads = 40;
  ScratchFolder folder;
  // The quota does not bind (its share for unreadable dumps is far above the disk): only the floor does.
  CollectorProcess collector("sqlite:" + folder.path() + "/db.sqlite",
                             {"--journal", folder.path() + "/journal", "--dump-dir", folder.path() + "/dumps",
                              "--trusted-proxy", "127.0.0.1", "--min-free-space", "16MiB", "--dump-quota", "1TiB",
                              "--max-dump-size", "4194304"},
                             "127.0.0.1:0", TmpfsLauncher(folder.path(), kDiskMiB));
  row.startKiB = StatusKiB(collector.pid(), "VmRSS");
  const std::string disk = "/proc/" + std::to_string(collector.pid()) + "/root" + folder.path();
  const std::string body = Form(std::string(3 << 20, 'x'));  // no dump: kept as unreadable all the same
  EventsBeside events([&](int i) {
    SendRaw(collector.port(), AgentRequest("3", std::to_string(i + 1), "monitor_start"),
            i % 2 ? Ending::Reset : Ending::Close);
  });
  std::atomic<int> stored{0};
  InParallel(kUploads, 6, [&](int i) {
    try {
      const std::string sender = "10.0.0." + std::to_string(i + 1);
      if (StatusOf(SendRaw(collector.port(), CrashUploadRequest(body, sender), Ending::ReadAnswer)) == 200) ++stored;
    } catch (const std::exception&) {
      // Refused from its head: the 503 and the close came while the body was still going out.
    }
  });
  row.sent = events.Finish();
  row.stored = WaitForCount([&] { return StoredEventCount(collector.adminPort(), "3"); }, row.sent);
  row.peakKiB = StatusKiB(collector.pid(), "VmHWM");
  row.diskBytes = BytesOnDisk(disk);
  const uint64_t free = FreeBytes(disk);
  EXPECT_GT(stored, 0);
  EXPECT_LT(stored, kUploads) << "3 MiB each could not all fit above the floor of a 48 MiB disk";
  // The events may write below the floor, which is kept for them; they wrote less than a MiB here.
  EXPECT_GE(free + (uint64_t{1} << 20), kFloor) << "the uploads took the disk past the floor";
  row.note = Printed("%d of %d uploads stored; %.1f MiB left free, above the floor of 16 MiB", stored.load(), kUploads,
                     static_cast<double>(free) / (1 << 20));
  return row;
}

// One /64 tries to hold more than an address's share of connections, to upload past an address's
// allowance, and to guess the admin password from a fresh address each time; the events come over
// IPv6 from another /64 meanwhile. A collector of its own, in a network namespace whose loopback has
// addresses of three /64s.
RowOutcome Ipv6Slash64() {
  const std::string collectorAddress = "fd00::1";
  const std::vector<std::string> attackers = {"fd00::2", "fd00::3", "fd00::4", "fd00::5"};
  const std::string neighbour = "fd00:0:0:1::2";  // another /64, signing in meanwhile
  const std::string agents = "fd00:0:0:2::2";     // the agents' /64
  constexpr size_t kPerAddress = 8;
  RowOutcome row;
  // Namespaces belong to threads: this one enters its own, and the rest of the test stays where it was.
  std::thread inNamespace([&] {
    std::vector<std::string> addresses = attackers;
    addresses.insert(addresses.end(), {collectorAddress, neighbour, agents});
    const std::string unavailable = EnterNamespaceWithIpv6(addresses);
    if (!unavailable.empty()) {
      row.skipped = true;
      row.note = "skipped: no IPv6 in a network namespace here (" + unavailable + ")";
      return;
    }
    try {
      ScratchFolder folder(ScratchFolder::Access::Everyone);
      const std::string listen = "[" + collectorAddress + "]:0";
      CollectorProcess collector("sqlite:" + folder.path() + "/events.db",
                                 {"--admin-listen", listen, "--admin-password-file",
                                  folder.Write("password", std::string(kAdminPassword) + "\n"), "--journal",
                                  folder.path() + "/journal", "--dump-dir", folder.path() + "/dumps",
                                  "--connections-per-address", std::to_string(kPerAddress), "--uploads-per-minute", "2",
                                  "--head-timeout", "30"},
                                 listen);
      row.startKiB = StatusKiB(collector.pid(), "VmRSS");
      const auto exchange = [&](int port, const std::string& source, const std::string& request) {
        return Ipv6Connection(collectorAddress, port, source).Exchange(request);
      };
      EventsBeside events([&](int i) {
        Ipv6Connection(collectorAddress, collector.port(), agents)
            .SendAndClose(AgentRequest("6", std::to_string(i + 1), "monitor_start"));
        // One /64 holds at most its share at once: the agents' connections are let go of first.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      });
      // Three addresses of one /64 each try to hold the whole share of one address.
      size_t open = 0;
      {
        std::vector<Ipv6Connection> held;
        for (size_t i = 0; i < kPerAddress; ++i) {
          for (size_t a = 0; a < 3; ++a) held.emplace_back(collectorAddress, collector.port(), attackers[a]);
        }
        open = StillOpenOnceAtMost(held, kPerAddress);
        EXPECT_EQ(open, kPerAddress) << "the /64 holds one address's share, however many it uses";
      }
      // Its places free once the collector sees them closed.
      WaitUntilServed(collectorAddress, collector.port(), attackers[0]);
      // The allowance is two uploads a minute for the /64; the form is no dump, so one let in gets 400.
      const std::string upload = CrashUploadRequest("hello");
      int uploadsRefused = 0;
      for (size_t a = 0; a < 3; ++a) {
        uploadsRefused += StatusOf(exchange(collector.port(), attackers[a], upload)) == 429 ? 1 : 0;
      }
      EXPECT_EQ(uploadsRefused, 1) << "a third address of the /64 is past its allowance";
      // Wrong passwords from each address of the /64 in turn, then a fresh one: told to wait.
      const auto ask = [&](const std::string& source, const std::string& authorization) {
        return StatusOf(exchange(collector.adminPort(), source,
                                 "GET /api/summary HTTP/1.1\r\nAuthorization: " + authorization + "\r\n\r\n"));
      };
      for (int i = 0; i < 10; ++i) EXPECT_EQ(ask(attackers[static_cast<size_t>(i % 3)], "Basic YWRtaW46d3Jvbmc="), 401);
      int status = 0;
      for (int i = 0; i < 4 && status != 429; ++i) status = ask(attackers[3], "Basic YWRtaW46d3Jvbmc=");
      EXPECT_EQ(status, 429);
      EXPECT_EQ(ask(neighbour, "Basic YWRtaW46czNjcmV0"), 200) << "another /64 is never held up";
      row.sent = events.Finish();
      row.stored = WaitForCount([&] { return QueryCount(folder.path() + "/events.db", "SELECT count(*) FROM events"); },
                                row.sent);
      row.peakKiB = StatusKiB(collector.pid(), "VmHWM");
      row.diskBytes = BytesOnDisk(folder.path());
      row.note = Printed("the /64 held %zu of %zu connections; its third address's upload got 429", open,
                         3 * kPerAddress);
    } catch (const std::exception& error) {
      ADD_FAILURE() << error.what();
    }
  });
  inNamespace.join();
  return row;
}

class HostileTableTest : public ::testing::Test {
 protected:
  HostileTableTest() : database_(ScratchDatabase::Kind::Sqlite) {}
  ScratchDatabase database_;
  ScratchFolder dumps_;
};

// Under AddressSanitizer, freed blocks wait in a quarantine of 256 MiB before reuse, which would count
// as held memory here; a small quarantine keeps the figure about what the collector holds. Set for
// the collectors this test starts, and put back as it was after.
class SmallSanitizerQuarantine {
 public:
  SmallSanitizerQuarantine() {
    const char* options = std::getenv("ASAN_OPTIONS");
    if (options) before_ = options;
    had_ = options != nullptr;
    setenv("ASAN_OPTIONS", (before_ + ":quarantine_size_mb=16:allocator_release_to_os_interval_ms=500").c_str(), 1);
  }
  ~SmallSanitizerQuarantine() {
    if (had_) {
      setenv("ASAN_OPTIONS", before_.c_str(), 1);
    } else {
      unsetenv("ASAN_OPTIONS");
    }
  }
  SmallSanitizerQuarantine(const SmallSanitizerQuarantine&) = delete;
  SmallSanitizerQuarantine& operator=(const SmallSanitizerQuarantine&) = delete;

 private:
  std::string before_;
  bool had_ = false;
};

TEST_F(HostileTableTest, EveryEventSentDuringEachAttackIsStoredAndMemoryStaysBounded) {
  rlimit limit{};
  getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = limit.rlim_max;
  setrlimit(RLIMIT_NOFILE, &limit);
  const SmallSanitizerQuarantine quarantine;
  ScratchFolder secrets(ScratchFolder::Access::Everyone);
  CollectorProcess collector(database_.url(), {"--answer-timeout", "2", "--head-timeout", "2", "--admin-password-file",
                                               secrets.Write("password", std::string(kAdminPassword) + "\n"),
                                               "--journal", database_.journal(), "--dump-dir", dumps_.path() + "/dumps"});
  const Ports ports{collector.port(), collector.adminPort()};
  const std::string events = database_.sqlitePath();
  const auto storedEvents = [&events] { return QueryCount(events, "SELECT count(*) FROM events"); };
  // What the collector writes: the database and the journal (in one folder), and the dumps.
  const auto diskBytes = [&] {
    return BytesOnDisk(events.substr(0, events.rfind('/'))) + BytesOnDisk(dumps_.path());
  };
  InParallel(kHistory, 16, [&](int i) {
    SendRaw(ports.publicPort, AgentRequest("1", std::to_string(i + 1), "monitor_start"), Ending::ReadAnswer);
  });
  // Answered means journaled; the database has them a moment later.
  ASSERT_EQ(WaitForCount(storedEvents, kHistory), kHistory);

  int64_t sent = kHistory;
  const int64_t startKiB = StatusKiB(collector.pid(), "VmRSS");
  std::printf("resident before the rows, its history in: %.1f MiB\n", static_cast<double>(startKiB) / 1024);
  const bool peaksPerRow = ResetPeakMemory(collector.pid());
  std::printf("peak memory: %s\n", peaksPerRow ? "each row's own (VmHWM, reset before the row)"
                                               : "the collector's since it started (VmHWM cannot be reset here)");
  PrintHeader();
  for (const HostileRow& row : Rows()) {
    ResetPeakMemory(collector.pid());
    const int64_t first = sent;  // the events' session ids follow on from the rows before
    EventsBeside beside([&](int i) {
      // The agent's way: never reading, half closing and half resetting.
      SendRaw(ports.publicPort, AgentRequest("2", std::to_string(first + i + 1), "monitor_start"),
              i % 2 ? Ending::Reset : Ending::Close);
    });
    RowOutcome outcome;
    outcome.note = row.attack(ports);
    outcome.sent = beside.Finish();
    sent += outcome.sent;
    const int64_t stored = WaitForCount(storedEvents, sent);
    outcome.stored = stored - (sent - outcome.sent);
    outcome.peakKiB = StatusKiB(collector.pid(), "VmHWM");
    outcome.diskBytes = diskBytes();
    PrintRow(row.name, outcome);
    EXPECT_EQ(stored, sent) << row.name << ": every event sent meanwhile is stored";
    EXPECT_LT(outcome.peakKiB, startKiB + kPeakGrowthBoundKiB) << row.name;
    ASSERT_GT(StatusKiB(collector.pid(), "VmRSS"), 0) << row.name << ": the collector must still run";
    int status = 0;
    EXPECT_EQ(GetText(ports.publicPort, "/healthz", &status), "ok\n");
  }
  EXPECT_LE(QueryCount(events, "SELECT max(length(file_name)) FROM repair_reports"), 260);
  EXPECT_LE(QueryCount(events, "SELECT max(length(os_version)) FROM repair_reports"), 64);

  // The rows with a collector of their own.
  const std::vector<std::pair<std::string, std::function<RowOutcome()>>> ownRows = {
      {"an IPv6 /64 (a collector of its own)", Ipv6Slash64},
      {"uploads filling a 48 MiB disk, 40 forwarded senders (own collector)", DiskFilledByForwardedUploads},
  };
  for (const auto& [name, run] : ownRows) {
    const RowOutcome outcome = run();
    PrintRow(name, outcome);
    if (outcome.skipped) continue;
    EXPECT_EQ(outcome.stored, outcome.sent) << name << ": every event sent meanwhile is stored";
    EXPECT_LT(outcome.peakKiB, outcome.startKiB + kPeakGrowthBoundKiB) << name;
  }
}

}  // namespace
}  // namespace hostile_table
}  // namespace qora::collector::test
