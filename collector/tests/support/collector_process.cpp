#include "support/collector_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <pqxx/pqxx>
#include <stdexcept>

namespace qora::collector::test {
namespace {

const char kListeningMark[] = "listening on ";
const char kAdminMark[] = "admin on ";

std::string PostgresServerUrl() {
  const char* url = std::getenv("QORA_COLLECTOR_POSTGRES_URL");
  return url ? url : "";
}

// The collector under test: the one QORA_COLLECTOR_BINARY names in the environment (scripts/bench-hostile
// runs the hostile table against the Release build that way), else the one this tree built.
std::string CollectorBinary() {
  const char* given = std::getenv("QORA_COLLECTOR_BINARY");
  return given != nullptr && *given != '\0' ? given : QORA_COLLECTOR_BINARY;
}

// The admin URL with another database name in place of its last path piece.
std::string WithDatabase(const std::string& serverUrl, const std::string& name) {
  const size_t slash = serverUrl.rfind('/');
  return serverUrl.substr(0, slash + 1) + name;
}

}  // namespace

CollectorProcess::CollectorProcess(const std::string& database, const std::vector<std::string>& extraArguments,
                                   const std::string& listen, const std::vector<std::string>& launcher) {
  int output[2];
  if (pipe(output) != 0) throw std::runtime_error("pipe");
  std::vector<std::string> arguments = {CollectorBinary(), "--listen", listen, "--database", database};
  bool ownAdmin = false;
  for (const std::string& argument : extraArguments) ownAdmin = ownAdmin || argument == "--admin-listen";
  if (!ownAdmin) arguments.insert(arguments.end(), {"--admin-listen", "127.0.0.1:0"});
  arguments.insert(arguments.end(), extraArguments.begin(), extraArguments.end());
  arguments.insert(arguments.begin(), launcher.begin(), launcher.end());
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  pid_ = fork();
  if (pid_ == 0) {
    dup2(output[1], STDOUT_FILENO);
    close(output[0]);
    close(output[1]);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  close(output[1]);
  // The first line says where it listens; the process is ready once it is out.
  std::string line;
  char c;
  while (read(output[0], &c, 1) == 1 && c != '\n') line += c;
  close(output[0]);  // later lines go nowhere: writes to a closed pipe fail, and it ignores SIGPIPE
  const size_t mark = line.find(kListeningMark);
  if (mark == std::string::npos) {
    Wait();
    throw std::runtime_error("qora-collector did not start: " + line);
  }
  std::string address = line.substr(mark + sizeof kListeningMark - 1);
  address = address.substr(0, address.find(','));
  port_ = std::atoi(address.substr(address.rfind(':') + 1).c_str());
  const size_t admin = line.find(kAdminMark);
  if (admin != std::string::npos) {
    std::string adminAddress = line.substr(admin + sizeof kAdminMark - 1);
    adminAddress = adminAddress.substr(0, adminAddress.find_first_of(", "));
    if (adminAddress != "none") adminPort_ = std::atoi(adminAddress.substr(adminAddress.rfind(':') + 1).c_str());
  }
}

CollectorProcess::~CollectorProcess() {
  if (!ended_) {
    Signal(SIGKILL);
    Wait();
  }
}

void CollectorProcess::Signal(int signal) {
  if (!ended_) kill(pid_, signal);
}

int CollectorProcess::Wait() {
  if (ended_) return -1;
  int status = 0;
  while (waitpid(pid_, &status, 0) < 0) {
  }
  ended_ = true;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

CollectorRun RunCollectorToEnd(const std::vector<std::string>& arguments, int timeoutMs) {
  int errors[2];
  if (pipe(errors) != 0) throw std::runtime_error("pipe");
  std::vector<std::string> all = {CollectorBinary()};
  all.insert(all.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& argument : all) argv.push_back(argument.data());
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(errors[1], STDERR_FILENO);
    const int quiet = open("/dev/null", O_WRONLY);
    dup2(quiet, STDOUT_FILENO);
    close(errors[0]);
    close(errors[1]);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(errors[1]);
  CollectorRun run;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    pollfd wait{errors[0], POLLIN, 0};
    if (left <= 0 || poll(&wait, 1, static_cast<int>(left)) <= 0) {
      kill(pid, SIGKILL);
      break;
    }
    char block[512];
    const ssize_t got = read(errors[0], block, sizeof block);
    if (got <= 0) break;
    run.standardError.append(block, static_cast<size_t>(got));
  }
  close(errors[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
  }
  run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return run;
}

bool ScratchDatabase::PostgresAvailable() { return !PostgresServerUrl().empty(); }

std::string KindName(ScratchDatabase::Kind kind) {
  return kind == ScratchDatabase::Kind::Sqlite ? "Sqlite" : "Postgres";
}

ScratchDatabase::ScratchDatabase(Kind kind) : kind_(kind) {
  static std::atomic<int> serial{0};
  const std::string unique = std::to_string(getpid()) + "_" + std::to_string(serial++);
  char folder[] = "/tmp/qora-collector-test-XXXXXX";
  if (mkdtemp(folder) == nullptr) throw std::runtime_error("mkdtemp");
  folder_ = folder;
  journal_ = folder_ + "/journal";
  if (kind == Kind::Sqlite) {
    sqlitePath_ = folder_ + "/events.db";
    url_ = "sqlite:" + sqlitePath_;
    return;
  }
  const std::string server = PostgresServerUrl();
  if (server.empty()) throw std::runtime_error("QORA_COLLECTOR_POSTGRES_URL is not set");
  postgresName_ = "qora_test_" + unique;
  pqxx::connection admin(server);
  pqxx::nontransaction(admin).exec("CREATE DATABASE " + postgresName_);
  url_ = WithDatabase(server, postgresName_);
}

ScratchDatabase::~ScratchDatabase() {
  std::error_code ignored;
  std::filesystem::remove_all(folder_, ignored);
  if (kind_ == Kind::Sqlite) return;
  try {
    pqxx::connection admin(PostgresServerUrl());
    pqxx::nontransaction(admin).exec("DROP DATABASE IF EXISTS " + postgresName_ + " WITH (FORCE)");
  } catch (const std::exception&) {
    // The cluster goes away with the test run anyway.
  }
}

}  // namespace qora::collector::test
