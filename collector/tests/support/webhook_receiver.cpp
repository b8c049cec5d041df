#include "support/webhook_receiver.h"

namespace qora::collector::test {

WebhookReceiver::WebhookReceiver() {
  server_.Post("/hook", [this](const httplib::Request& request, httplib::Response& response) {
    std::lock_guard<std::mutex> lock(mutex_);
    alerts_.push_back({nlohmann::json::parse(request.body), Clock::now()});
    response.status = 204;
  });
  // One request a connection: a sender's idle connection would hold the receiver's stop for seconds.
  server_.set_keep_alive_max_count(1);
  port_ = server_.bind_to_any_port("127.0.0.1");
  thread_ = std::thread([this] { server_.listen_after_bind(); });
}

WebhookReceiver::~WebhookReceiver() {
  server_.stop();
  thread_.join();
}

std::string WebhookReceiver::url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/hook"; }

std::vector<WebhookReceiver::Alert> WebhookReceiver::Of(const std::string& kind, size_t count) {
  const auto deadline = Clock::now() + std::chrono::seconds(30);
  for (;;) {
    std::vector<Alert> found;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      for (const Alert& alert : alerts_) {
        if (alert.first["kind"] == kind) found.push_back(alert);
      }
    }
    if (found.size() >= count || Clock::now() > deadline) return found;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace qora::collector::test
