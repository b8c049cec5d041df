#pragma once

#include <httplib.h>

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace qora::symbols_tool::test {

// A symbol server of the collector's layout, in the test's own process, on a free port of 127.0.0.1:
// HEAD answers 200 for a stored file and 404 otherwise, PUT stores a file (409 when one is there). It
// notes every request, and asks for the admin password when given one.
class FakeSymbolServer {
 public:
  explicit FakeSymbolServer(std::optional<std::string> password = std::nullopt);
  ~FakeSymbolServer();

  std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // The next PUT to `place` gets this answer instead of being stored.
  void Refuse(const std::string& place, int status, const std::string& text);

  std::vector<std::string> Requests() const;        // "HEAD place", "PUT place", in order
  std::map<std::string, std::string> Stored() const;  // place to bytes
  bool EveryRequestAuthorized() const;

 private:
  bool Authorized(const httplib::Request& request, httplib::Response& response);

  std::optional<std::string> password_;
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  mutable std::mutex mutex_;
  std::vector<std::string> requests_;
  std::map<std::string, std::string> stored_;
  std::map<std::string, std::pair<int, std::string>> refusals_;
  bool unauthorized_ = false;
};

}  // namespace qora::symbols_tool::test
