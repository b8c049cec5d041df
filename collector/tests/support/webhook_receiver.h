#pragma once

#include <httplib.h>

#include <chrono>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace qora::collector::test {

// A webhook receiver on loopback for the collector's alerts: keeps each alert's body with the time it
// arrived.
class WebhookReceiver {
 public:
  using Clock = std::chrono::steady_clock;
  using Alert = std::pair<nlohmann::json, Clock::time_point>;

  WebhookReceiver();
  ~WebhookReceiver();
  WebhookReceiver(const WebhookReceiver&) = delete;
  WebhookReceiver& operator=(const WebhookReceiver&) = delete;

  std::string url() const;
  // The alerts of `kind` once there are `count` of them, waiting at most 30 s (0: as they are now).
  std::vector<Alert> Of(const std::string& kind, size_t count);

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::vector<Alert> alerts_;
};

}  // namespace qora::collector::test
