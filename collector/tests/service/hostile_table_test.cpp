// Hostile requests against the real collector, one row each, while monitor events keep arriving the
// agent's way (connect, send, close or reset without reading). Every event sent during an attack
// must be stored within seconds, and the collector's peak memory must stay under a fixed bound.
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <thread>

#include "service/service_test.h"
#include "support/scratch_folder.h"

namespace qora::collector::test {
namespace {

// The peak resident size the collector, built with the sanitizers, may reach over the whole table:
// about twice what it holds after its history is in (some 80 MiB with the sanitizers' own shadow
// memory). A collector that copied an answer per Range part, or buffered every export asked for,
// passes it within one row.
constexpr int64_t kPeakMemoryBoundKiB = 200 * 1024;
constexpr int kHistory = 2000;          // events stored before the table, so that exports are large
constexpr int kEventsPerRow = 100;      // sent the agent's way during each attack
constexpr auto kStoredWithin = std::chrono::seconds(10);
const char kAttacker[] = "127.0.0.2";   // attackers come from addresses of their own
const char kSecondAttacker[] = "127.0.0.3";
const char kGuesser[] = "127.0.0.4";     // guesses the admin password
const char kAdmin[] = "127.0.0.5";       // the team, signing in meanwhile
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
void PasswordGuessing(const Ports& ports) {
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
  std::printf("  guesses checked %d, told to wait %d\n", checked.load(), toldToWait.load());
  // Ten free, then one after 1 s, 2 s, 4 s ...: sixteen take over a minute.
  EXPECT_LE(checked, 16);
  EXPECT_GT(toldToWait, 0);
  EXPECT_EQ(StatusOf(SendRaw(ports.adminPort, Get("/api/summary", kAdminAuthorization), Ending::ReadAnswer, kAdmin)), 200)
      << "another address is never held up";
}

struct HostileRow {
  std::string name;
  std::function<void(const Ports&)> attack;
};

const std::vector<HostileRow>& Rows() {
  static const std::vector<HostileRow> rows = {
      {"admin paths on the public port", AdminPathsOnThePublicPort},
      {"a trickled POST body", TrickledPostBody},
      {"a chunked POST and bodies on GET", ChunkedPost},
      {"66 upload bodies trickling in", TricklingUploadBodies},
      {"a Range of 2,700 parts", ManyPartRange},
      {"1,000 export requests reset at once", ExportsResetAtOnce},
      {"128 export readers that never read", ExportReadersThatNeverRead},
      {"1,000 connections from one address", ThousandConnectionsFromOneAddress},
      {"a repair report of 16 KiB", LargeRepairReport},
      {"2,000 metrics paths, forged ones too", MetricsPaths},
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

class HostileTableTest : public ::testing::Test {
 protected:
  HostileTableTest() : database_(ScratchDatabase::Kind::Sqlite) {}
  ScratchDatabase database_;
};

TEST_F(HostileTableTest, EveryEventSentDuringEachAttackIsStoredAndMemoryStaysBounded) {
  rlimit limit{};
  getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = limit.rlim_max;
  setrlimit(RLIMIT_NOFILE, &limit);
  // Under AddressSanitizer, freed blocks wait in a quarantine of 256 MiB before reuse, which would
  // count as held memory here; a small quarantine keeps the figure about what the collector holds.
  const char* sanitizerOptions = std::getenv("ASAN_OPTIONS");
  setenv("ASAN_OPTIONS", (std::string(sanitizerOptions ? sanitizerOptions : "") + ":quarantine_size_mb=16").c_str(), 1);
  ScratchFolder secrets(ScratchFolder::Access::Everyone);
  CollectorProcess collector(database_.url(), {"--answer-timeout", "2", "--head-timeout", "2", "--admin-password-file",
                                               secrets.Write("password", std::string(kAdminPassword) + "\n")});
  if (sanitizerOptions) {
    setenv("ASAN_OPTIONS", sanitizerOptions, 1);
  } else {
    unsetenv("ASAN_OPTIONS");
  }
  const Ports ports{collector.port(), collector.adminPort()};
  const std::string events = database_.sqlitePath();
  InParallel(kHistory, 16, [&](int i) {
    SendRaw(ports.publicPort, AgentRequest("1", std::to_string(i + 1), "monitor_start"), Ending::ReadAnswer);
  });
  // Answered means journaled; the database has them a moment later.
  const auto historyDeadline = std::chrono::steady_clock::now() + kStoredWithin;
  while (QueryCount(events, "SELECT count(*) FROM events") < kHistory &&
         std::chrono::steady_clock::now() < historyDeadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_EQ(QueryCount(events, "SELECT count(*) FROM events"), kHistory);

  int64_t sent = kHistory;
  std::printf("%-40s %6s %7s %14s\n", "row", "sent", "stored", "peak RSS (MiB)");
  for (const HostileRow& row : Rows()) {
    std::atomic<bool> attacking{true};
    std::atomic<int> rowSent{0};
    std::thread agents([&] {
      // The agent's way: never reading, half closing and half resetting, until the attack is over.
      for (int i = 0; attacking || i < kEventsPerRow; ++i) {
        const std::string csid = std::to_string(sent + i + 1);
        SendRaw(ports.publicPort, AgentRequest("2", csid, "monitor_start"), i % 2 ? Ending::Reset : Ending::Close);
        ++rowSent;
        if (i >= kEventsPerRow) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    });
    row.attack(ports);
    attacking = false;
    agents.join();
    sent += rowSent;
    int64_t stored = 0;
    const auto deadline = std::chrono::steady_clock::now() + kStoredWithin;
    while ((stored = QueryCount(events, "SELECT count(*) FROM events")) < sent &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    const int64_t peakKiB = StatusKiB(collector.pid(), "VmHWM");
    std::printf("%-40s %6d %7lld %14.1f\n", row.name.c_str(), rowSent.load(),
                static_cast<long long>(stored - (sent - rowSent)), static_cast<double>(peakKiB) / 1024);
    EXPECT_EQ(stored, sent) << row.name << ": every event sent meanwhile is stored";
    EXPECT_LT(peakKiB, kPeakMemoryBoundKiB) << row.name;
    ASSERT_GT(StatusKiB(collector.pid(), "VmRSS"), 0) << row.name << ": the collector must still run";
    int status = 0;
    EXPECT_EQ(GetText(ports.publicPort, "/healthz", &status), "ok\n");
  }
  EXPECT_LE(QueryCount(events, "SELECT max(length(file_name)) FROM repair_reports"), 260);
  EXPECT_LE(QueryCount(events, "SELECT max(length(os_version)) FROM repair_reports"), 64);
}

}  // namespace
}  // namespace qora::collector::test
