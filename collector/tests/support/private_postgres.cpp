#include "support/private_postgres.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <pqxx/pqxx>
#include <stdexcept>

namespace qora::collector::test {
namespace {

const std::string kBin = "/usr/lib/postgresql/15/bin/";

int FreePort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) throw std::runtime_error("bind");
  socklen_t length = sizeof address;
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  close(fd);
  return ntohs(address.sin_port);
}

// PostgreSQL refuses to run as root.
std::string AsServerUser(const std::string& command) {
  return getuid() == 0 ? "runuser -u nobody -- " + command : command;
}

}  // namespace

PrivatePostgres::PrivatePostgres() {
  char folder[] = "/tmp/qora-private-postgres-XXXXXX";
  if (mkdtemp(folder) == nullptr) throw std::runtime_error("mkdtemp");
  folder_ = folder;
  if (getuid() == 0) Run("chown nobody: " + folder_);
  port_ = FreePort();
  Run(AsServerUser(kBin + "initdb -D " + folder_ + "/data -U qora -A trust --no-sync >" + folder_ + "/initdb.log"));
  Start();
}

PrivatePostgres::~PrivatePostgres() {
  try {
    Stop();
  } catch (const std::exception&) {
  }
  std::filesystem::remove_all(folder_);
}

void PrivatePostgres::Run(const std::string& command) const {
  if (std::system(command.c_str()) != 0) throw std::runtime_error("failed: " + command);
}

void PrivatePostgres::Start() {
  Run(AsServerUser(kBin + "pg_ctl -D " + folder_ + "/data -l " + folder_ + "/server.log -w -t 60 -o \"-p " +
                   std::to_string(port_) + " -k " + folder_ + " -c listen_addresses=127.0.0.1\" start >/dev/null"));
  running_ = true;
}

void PrivatePostgres::Stop() {
  if (!running_) return;
  Run(AsServerUser(kBin + "pg_ctl -D " + folder_ + "/data -m fast -w -t 60 stop >/dev/null"));
  running_ = false;
}

std::string PrivatePostgres::Url(const std::string& database) {
  const std::string server = "postgresql://qora@127.0.0.1:" + std::to_string(port_) + "/";
  pqxx::connection admin(server + "postgres");
  pqxx::nontransaction work(admin);
  if (work.exec("SELECT 1 FROM pg_database WHERE datname = " + work.quote(database)).empty()) {
    work.exec("CREATE DATABASE " + work.quote_name(database));
  }
  return server + database;
}

}  // namespace qora::collector::test
