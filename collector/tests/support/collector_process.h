#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace qora::collector::test {

// The real qora-collector (this tree's, or the one the environment's QORA_COLLECTOR_BINARY names), started
// as a child process on ports the system picks (the admin listener on
// 127.0.0.1 too, unless the arguments name one of their own). The child is held
// (never reaped before the test is done with it), so its process id cannot name another process.
class CollectorProcess {
 public:
  // `launcher`, when given, is the command the collector's command line is handed to (found on PATH),
  // e.g. unshare and a shell that mounts a filesystem first and then execs it: the process id is
  // then the collector's once it execs.
  explicit CollectorProcess(const std::string& database, const std::vector<std::string>& extraArguments = {},
                            const std::string& listen = "127.0.0.1:0", const std::vector<std::string>& launcher = {});
  ~CollectorProcess();  // kills it if it still runs
  CollectorProcess(const CollectorProcess&) = delete;
  CollectorProcess& operator=(const CollectorProcess&) = delete;

  int port() const { return port_; }
  int adminPort() const { return adminPort_; }
  pid_t pid() const { return pid_; }
  void Signal(int signal);
  // Waits for the process to end: its exit code, or 128 and the signal that ended it.
  int Wait();

 private:
  pid_t pid_ = -1;
  int port_ = 0;
  int adminPort_ = 0;
  bool ended_ = false;
};

// The collector run with exactly these arguments until it ends by itself, for starts it must refuse.
// It is killed if it runs longer than `timeoutMs` (its code is then 128 + SIGKILL).
struct CollectorRun {
  int exitCode = -1;
  std::string standardError;
};
CollectorRun RunCollectorToEnd(const std::vector<std::string>& arguments, int timeoutMs);

// A scratch database for one test: a SQLite file in a fresh folder, or a fresh database on the
// PostgreSQL server named by QORA_COLLECTOR_POSTGRES_URL.
class ScratchDatabase {
 public:
  enum class Kind { Sqlite, Postgres };
  explicit ScratchDatabase(Kind kind);
  ~ScratchDatabase();
  ScratchDatabase(const ScratchDatabase&) = delete;
  ScratchDatabase& operator=(const ScratchDatabase&) = delete;

  const std::string& url() const { return url_; }
  // The SQLite file, for tests that look at what was stored beyond the API.
  const std::string& sqlitePath() const { return sqlitePath_; }
  // A journal folder of this test's own, kept across restarts of the collector, gone with the database.
  const std::string& journal() const { return journal_; }
  static bool PostgresAvailable();

 private:
  Kind kind_;
  std::string url_;
  std::string folder_;
  std::string sqlitePath_;
  std::string journal_;
  std::string postgresName_;
};

std::string KindName(ScratchDatabase::Kind kind);

}  // namespace qora::collector::test
