#pragma once

#include <string>

namespace qora::collector::test {

// A PostgreSQL cluster of one test's own, which the test may stop and start: initdb into a fresh
// folder, a free port on 127.0.0.1, run by an ordinary user as scripts/lib/postgres.sh does.
class PrivatePostgres {
 public:
  PrivatePostgres();
  ~PrivatePostgres();  // stops it and removes its folder
  PrivatePostgres(const PrivatePostgres&) = delete;
  PrivatePostgres& operator=(const PrivatePostgres&) = delete;

  void Start();
  void Stop();  // fast shutdown: connections are cut, as when a server goes away
  // A database on it, made on first use.
  std::string Url(const std::string& database);

 private:
  void Run(const std::string& command) const;
  std::string folder_;
  int port_ = 0;
  bool running_ = false;
};

}  // namespace qora::collector::test
