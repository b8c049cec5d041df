// The sender against real receivers on loopback: a cpp-httplib server that answers as told, a socket
// that takes connections and never answers, and a bound socket that refuses them.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "alerts/webhook_sender.h"

namespace qora::collector {
namespace {

using namespace std::chrono_literals;

constexpr auto kDeadline = 20s;

// Waits, at most kDeadline, until `done` holds; true when it does.
bool WaitFor(const std::function<bool()>& done) {
  const auto until = std::chrono::steady_clock::now() + kDeadline;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// A webhook receiver: records each request's body and Content-Type and answers with the status that
// `statusOf` gives for the request's number (0 first).
class Receiver {
 public:
  explicit Receiver(std::function<int(size_t)> statusOf) : statusOf_(std::move(statusOf)) {
    server_.Post("/hook", [this](const httplib::Request& request, httplib::Response& response) {
      std::lock_guard<std::mutex> lock(mutex_);
      response.status = statusOf_(bodies_.size());
      if (response.status == 302) response.set_header("Location", "/elsewhere");
      bodies_.push_back(request.body);
      contentTypes_.push_back(request.get_header_value("Content-Type"));
    });
    const auto followed = [this](const httplib::Request&, httplib::Response&) { ++redirectsFollowed_; };
    server_.Post("/elsewhere", followed);
    server_.Get("/elsewhere", followed);
    port_ = server_.bind_to_any_port("127.0.0.1");
    // Bound and listening already: a request sent before the thread serves waits in the backlog.
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~Receiver() {
    server_.stop();
    thread_.join();
  }

  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/hook"; }
  std::vector<std::string> bodies() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return bodies_;
  }
  std::vector<std::string> contentTypes() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return contentTypes_;
  }
  int redirectsFollowed() const { return redirectsFollowed_; }

 private:
  std::function<int(size_t)> statusOf_;
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::vector<std::string> bodies_;
  std::vector<std::string> contentTypes_;
  std::atomic<int> redirectsFollowed_{0};
};

// A socket on a loopback port: listening (connections complete in the kernel and are never answered)
// or only bound (connections are refused, and no other program can take the port meanwhile).
class DeadReceiver {
 public:
  explicit DeadReceiver(bool listening) : socket_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (socket_ < 0 || ::bind(socket_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
        (listening && ::listen(socket_, 64) != 0)) {
      throw std::runtime_error("no loopback socket");
    }
    port_ = ntohs(address.sin_port);
  }
  ~DeadReceiver() {
    for (int peer : peers_) ::close(peer);
    ::close(socket_);
  }

  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/hook"; }

  // Takes one connection and reads from it until some bytes came (the request is on its way); false
  // when none came within the deadline.
  bool AcceptOneRequest() {
    pollfd wait{socket_, POLLIN, 0};
    if (::poll(&wait, 1, static_cast<int>(std::chrono::milliseconds(kDeadline).count())) != 1) return false;
    const int peer = ::accept(socket_, nullptr, nullptr);
    if (peer < 0) return false;
    peers_.push_back(peer);
    pollfd readable{peer, POLLIN, 0};
    char bytes[4096];
    return ::poll(&readable, 1, static_cast<int>(std::chrono::milliseconds(kDeadline).count())) == 1 &&
           ::recv(peer, bytes, sizeof bytes, 0) > 0;
  }

 private:
  int socket_;
  int port_ = 0;
  std::vector<int> peers_;
};

WebhookSender::Options QuickRetries() {
  WebhookSender::Options options;
  options.firstBackoff = 10ms;
  options.longestBackoff = 40ms;
  return options;
}

TEST(WebhookSender, DeliversEachAlertOnceWithItsBody) {
  Receiver receiver([](size_t) { return 200; });
  WebhookSender sender(receiver.url(), {});
  const std::vector<std::string> alerts = {R"({"kind":"new_group","text":"a"})", R"({"kind":"regression","text":"b"})",
                                           R"({"text":"\u00e9"})"};
  for (const std::string& alert : alerts) ASSERT_TRUE(sender.Enqueue(alert));
  ASSERT_TRUE(WaitFor([&] { return sender.Counters().sent == alerts.size(); }));
  sender.Stop();
  EXPECT_EQ(receiver.bodies(), alerts);
  EXPECT_EQ(receiver.contentTypes(), std::vector<std::string>(alerts.size(), "application/json"));
  const WebhookCounters counters = sender.Counters();
  EXPECT_EQ(counters.failedAttempts, 0u);
  EXPECT_EQ(counters.queued, 0u);
  EXPECT_EQ(counters.target, receiver.url().substr(0, receiver.url().size() - std::string("/hook").size()));
}

TEST(WebhookSender, RetriesWhileTheReceiverFailsThenDeliversOnce) {
  Receiver receiver([](size_t request) { return request < 2 ? 503 : 204; });
  WebhookSender sender(receiver.url(), QuickRetries());
  ASSERT_TRUE(sender.Enqueue("{\"n\":1}"));
  ASSERT_TRUE(WaitFor([&] { return sender.Counters().sent == 1; }));
  sender.Stop();
  EXPECT_EQ(receiver.bodies(), std::vector<std::string>(3, "{\"n\":1}"));
  EXPECT_EQ(sender.Counters().failedAttempts, 2u);
}

TEST(WebhookSender, GivesUpAtOnceWhereARetryCannotHelpAndFollowsNoRedirect) {
  for (int status : {302, 400, 404}) {
    Receiver receiver([status](size_t) { return status; });
    WebhookSender sender(receiver.url(), QuickRetries());
    ASSERT_TRUE(sender.Enqueue("{}"));
    ASSERT_TRUE(WaitFor([&] { return sender.Counters().givenUp == 1; })) << status;
    sender.Stop();
    EXPECT_EQ(receiver.bodies().size(), 1u) << status;
    EXPECT_EQ(receiver.redirectsFollowed(), 0) << status;
    EXPECT_EQ(sender.Counters().sent, 0u) << status;
  }
}

TEST(WebhookSender, RetriesARefusingReceiverUntilTheHorizonThenGivesUp) {
  DeadReceiver refusing(false);
  WebhookSender::Options options = QuickRetries();
  options.giveUpAfter = 300ms;
  WebhookSender sender(refusing.url(), options);
  ASSERT_TRUE(sender.Enqueue("{}"));
  ASSERT_TRUE(WaitFor([&] { return sender.Counters().givenUp == 1; }));
  const WebhookCounters counters = sender.Counters();
  EXPECT_GE(counters.failedAttempts, 2u);
  EXPECT_EQ(counters.sent, 0u);
  EXPECT_EQ(counters.queued, 0u);
}

// Intake calls Enqueue for every alert whatever the receiver does: every call returns at once, the
// queue holds its bound, the rest is dropped and counted, and Stop() interrupts a hanging transfer.
TEST(WebhookSender, AHangingOrRefusingReceiverNeverHoldsUpTheCaller) {
  for (bool hanging : {true, false}) {
    DeadReceiver receiver(hanging);
    WebhookSender::Options options;
    options.maxQueued = 1000;
    options.attemptTimeout = 600s;  // far beyond the test's deadline: only Stop() can end the transfer
    auto sender = std::make_unique<WebhookSender>(receiver.url(), options);
    size_t calls = 0;
    size_t accepted = 0;
    for (; calls < 1500; ++calls) {
      if (sender->Enqueue("{\"n\":" + std::to_string(calls) + "}")) ++accepted;
    }
    EXPECT_EQ(calls, 1500u);
    EXPECT_EQ(accepted, 1000u) << hanging;
    EXPECT_EQ(sender->Counters().dropped, 500u) << hanging;
    if (hanging) {
      ASSERT_TRUE(receiver.AcceptOneRequest());
    }
    auto stopped = std::async(std::launch::async, [&] { sender->Stop(); });
    ASSERT_EQ(stopped.wait_for(kDeadline), std::future_status::ready) << hanging;
    EXPECT_EQ(sender->Counters().sent, 0u);
    EXPECT_FALSE(sender->Enqueue("{}"));
  }
}

// https goes through the system's certificate store with the peer verified: a receiver whose
// certificate is right for its address but signed by nobody the system trusts gets nothing. The
// certificate was made once, valid until 2126, with
//   openssl req -x509 -newkey rsa:2048 -nodes -days 36500 -subj /CN=127.0.0.1
//     -addext subjectAltName=IP:127.0.0.1 -keyout untrusted_receiver.key -out untrusted_receiver.crt
TEST(WebhookSender, SendsNothingToAReceiverTheSystemDoesNotTrust) {
  httplib::SSLServer server(QORA_ALERT_FIXTURES "/untrusted_receiver.crt",
                            QORA_ALERT_FIXTURES "/untrusted_receiver.key");
  ASSERT_TRUE(server.is_valid());
  std::atomic<int> requests{0};
  server.Post("/hook", [&](const httplib::Request&, httplib::Response&) { ++requests; });
  const int port = server.bind_to_any_port("127.0.0.1");
  std::thread serving([&] { server.listen_after_bind(); });
  {
    WebhookSender sender("https://127.0.0.1:" + std::to_string(port) + "/hook", QuickRetries());
    ASSERT_TRUE(sender.Enqueue("{}"));
    EXPECT_TRUE(WaitFor([&] { return sender.Counters().failedAttempts >= 2; }));
    EXPECT_EQ(sender.Counters().sent, 0u);
  }
  server.stop();
  serving.join();
  EXPECT_EQ(requests, 0);
}

TEST(WebhookSender, TakesOnlyHttpAndHttpsUrls) {
  struct Row {
    std::string url;
    bool usable;
  };
  const std::vector<Row> rows = {
      {"http://127.0.0.1:9/hook", true},
      {"https://hooks.chat.example/services/T000/B000/secret", true},
      {"HTTPS://hooks.chat.example/x", true},
      {"http://[::1]:8080/", true},
      {"ftp://hooks.chat.example/x", false},
      {"file:///etc/passwd", false},
      {"gopher://hooks.chat.example/", false},
      {"dict://127.0.0.1:11211/", false},
      {"javascript:alert(1)", false},
      {"hooks.chat.example/x", false},
      {"//hooks.chat.example/x", false},
      {"http://", false},
      {"http://hooks chat.example/", false},
      {"", false},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(!WebhookUrlProblem(row.url), row.usable) << row.url;
    if (!row.usable) {
      EXPECT_THROW(WebhookSender(row.url, {}), std::invalid_argument) << row.url;
    }
  }
}

TEST(WebhookSender, MetricsShowTheTargetButNotTheSecretPath) {
  EXPECT_EQ(WebhookTarget("https://user:pw@hooks.chat.example/services/T000/B000/secret?x=1"),
            "https://hooks.chat.example:443");
  WebhookCounters plain;
  plain.target = WebhookTarget("http://127.0.0.1:9/hook");
  plain.sent = 3;
  plain.dropped = 2;
  WebhookCounters odd;
  odd.target = "a\"b\\c\nd";
  odd.givenUp = 1;
  const std::string text = RenderWebhookMetrics({plain, odd});
  for (const char* line : {"# TYPE qora_alert_webhook_sent_total counter\n",
                           "qora_alert_webhook_sent_total{webhook=\"http://127.0.0.1:9\"} 3\n",
                           "qora_alert_webhook_dropped_total{webhook=\"http://127.0.0.1:9\"} 2\n",
                           "qora_alert_webhook_given_up_total{webhook=\"a\\\"b\\\\c\\nd\"} 1\n",
                           "# TYPE qora_alert_webhook_queued gauge\n"}) {
    EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
  }
}

}  // namespace
}  // namespace qora::collector
