#include "fake_symbol_server.h"

#include <gtest/gtest.h>

#include <chrono>

namespace qora::symbols_tool::test {

FakeSymbolServer::FakeSymbolServer(std::optional<std::string> password) : password_(std::move(password)) {
  server_.Get(R"(/symbols/(.+))", [this](const httplib::Request& request, httplib::Response& response) {
    const std::string place = request.matches[1];
    std::lock_guard<std::mutex> lock(mutex_);
    requests_.push_back(request.method + " " + place);
    if (!Authorized(request, response)) return;
    const auto found = stored_.find(place);
    if (found == stored_.end()) {
      response.status = 404;
      return;
    }
    response.set_content(found->second, "application/octet-stream");
  });
  server_.Put(R"(/symbols/(.+))", [this](const httplib::Request& request, httplib::Response& response) {
    const std::string place = request.matches[1];
    std::lock_guard<std::mutex> lock(mutex_);
    requests_.push_back("PUT " + place);
    if (!Authorized(request, response)) return;
    const auto refusal = refusals_.find(place);
    if (refusal != refusals_.end()) {
      response.status = refusal->second.first;
      response.set_content(refusal->second.second, "text/plain");
      refusals_.erase(refusal);
    } else if (!stored_.emplace(place, request.body).second) {
      response.status = 409;
    } else {
      response.status = 201;
    }
  });
  port_ = server_.bind_to_any_port("127.0.0.1");
  thread_ = std::thread([this] { server_.listen_after_bind(); });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!server_.is_running() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_TRUE(server_.is_running());
}

FakeSymbolServer::~FakeSymbolServer() {
  server_.stop();
  thread_.join();
}

bool FakeSymbolServer::Authorized(const httplib::Request& request, httplib::Response& response) {
  if (!password_) return true;
  const auto expected = httplib::make_basic_authentication_header("admin", *password_);
  if (request.get_header_value("Authorization") == expected.second) return true;
  unauthorized_ = true;
  response.status = 401;
  response.set_header("WWW-Authenticate", "Basic realm=\"qora admin\"");
  return false;
}

void FakeSymbolServer::Refuse(const std::string& place, int status, const std::string& text) {
  std::lock_guard<std::mutex> lock(mutex_);
  refusals_[place] = {status, text};
}

std::vector<std::string> FakeSymbolServer::Requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

std::map<std::string, std::string> FakeSymbolServer::Stored() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return stored_;
}

bool FakeSymbolServer::EveryRequestAuthorized() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return !unauthorized_;
}

}  // namespace qora::symbols_tool::test
