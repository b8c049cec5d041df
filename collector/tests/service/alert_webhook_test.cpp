// Alerts from the real collector to a webhook receiver on loopback: a new group, its regression and a
// release whose crash-free rate falls, each arriving once.
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <iostream>
#include <thread>

#include "minidump_builder.h"
#include "service/service_test.h"
#include "support/crash_requests.h"
#include "support/webhook_receiver.h"

namespace qora::collector::test {
namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

std::string AlertUploadOf(const std::string& version) {
  const std::string dump(qora::test::BuildMinidump(qora::test::TypicalCrash(CpuArchitecture::X86)).view());
  return CrashUploadRequest(CrashForm(dump, UploadFields{"1234", "5678", "QORAClient", version}));
}

// A person's change of a group's state, from the page of the admin listener on adminPort.
int SetState(int adminPort, const std::string& id, const std::string& body) {
  return StatusOf(PostGroupState(adminPort, id, body));
}

class AlertWebhookTest : public ServiceTest {};

TEST_P(AlertWebhookTest, ANewGroupItsRegressionAndABadReleaseAlertOnceEach) {
  WebhookReceiver receiver;
  char folder[] = "/tmp/qora-alerts-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  // The admin pages as the team reaches them, behind a proxy: the links lead there.
  Start({"--dump-dir", folder, "--uploads-per-minute", "1000", "--alert-webhook", receiver.url(), "--alert-min-runs",
         "20", "--admin-url", "https://qora.example.com/"});

  const auto uploaded = Clock::now();
  ASSERT_EQ(StatusOf(SendRaw(port(), AlertUploadOf("3.1.0.4"), Ending::ReadAnswer)), 200);
  const auto fresh = receiver.Of("new_group", 1);
  ASSERT_EQ(fresh.size(), 1u);
  std::cout << "upload to new-group alert: "
            << std::chrono::duration_cast<std::chrono::milliseconds>(fresh[0].second - uploaded).count() << " ms"
            << std::endl;
  const std::string id = fresh[0].first["group_id"];
  EXPECT_EQ(fresh[0].first["release"], "3.1.0.4");
  EXPECT_FALSE(fresh[0].first["text"].get<std::string>().empty());
  EXPECT_EQ(fresh[0].first["link"], "https://qora.example.com/crashes/" + id);

  ASSERT_EQ(SetState(adminPort(), id, R"({"state": "resolved", "release": "3.1.0.5"})"), 200);
  // The fixed release and an older one reopen nothing; a newer one does, and alerts once however
  // often it crashes.
  for (const char* version : {"3.1.0.5", "3.1.0.4", "3.1.0.6"}) {
    ASSERT_EQ(StatusOf(SendRaw(port(), AlertUploadOf(version), Ending::ReadAnswer)), 200) << version;
  }
  const auto regressions = receiver.Of("regression", 1);
  ASSERT_EQ(regressions.size(), 1u);
  EXPECT_EQ(regressions[0].first["group_id"], id);
  EXPECT_EQ(regressions[0].first["release"], "3.1.0.6");
  EXPECT_EQ(regressions[0].first["resolved_in"], "3.1.0.5");
  EXPECT_EQ(regressions[0].first["dumps"], 4) << "the group's dumps, the regressing one counted";
  for (int again = 0; again < 2; ++again) {
    ASSERT_EQ(StatusOf(SendRaw(port(), AlertUploadOf("3.1.0.6"), Ending::ReadAnswer)), 200);
  }

  // Release 3.1.0.6: 20 runs, 4 crashed; 3.1.0.5: 20 clean runs.
  httplib::Client client("127.0.0.1", port());
  for (int run = 0; run < 40; ++run) {
    const std::string release = run < 20 ? "3.1.0.6" : "3.1.0.5";
    const std::string outcome = run < 4 ? "monitor_caught_crash" : "monitor_clean";
    for (const std::string& event : {std::string("monitor_start"), outcome}) {
      const auto answer = client.Get("/catalog/qora_monitor_submit.php?cid=9&csid=" + std::to_string(run + 1) +
                                     "&event=" + event + "&extra=" + release);
      ASSERT_TRUE(answer);
    }
  }
  const auto below = receiver.Of("crash_free_below", 1);
  ASSERT_EQ(below.size(), 1u);
  EXPECT_EQ(below[0].first["release"], "3.1.0.6");
  EXPECT_EQ(below[0].first["runs"], 20);
  EXPECT_EQ(below[0].first["crashed_runs"], 4);
  EXPECT_EQ(below[0].first["link"], "https://qora.example.com/");

  // Two more rounds of judging (one each 5 s) and more dumps change nothing: once each per window.
  ASSERT_EQ(StatusOf(SendRaw(port(), AlertUploadOf("3.1.0.7"), Ending::ReadAnswer)), 200);
  std::this_thread::sleep_for(std::chrono::seconds(11));
  EXPECT_EQ(receiver.Of("new_group", 0).size(), 1u);
  EXPECT_EQ(receiver.Of("regression", 0).size(), 1u);
  EXPECT_EQ(receiver.Of("crash_free_below", 0).size(), 1u);
  EXPECT_EQ(Metric(adminPort(), "qora_alert_webhook_sent_total"), 3);
  std::system((std::string("rm -rf ") + folder).c_str());
}

// Two collectors on one database tell one receiver. Either may record a dump (their crash workers
// share the queue) and both judge every release, but the first to claim an alert in the database sends
// it: a group that regresses twice within the window and a release that stays bad alert once.
TEST_P(AlertWebhookTest, CollectorsSharingADatabaseSendEachAlertOnceBetweenThem) {
  WebhookReceiver receiver;
  char folder[] = "/tmp/qora-alerts-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const std::vector<std::string> arguments = {"--dump-dir", folder, "--uploads-per-minute", "1000", "--alert-webhook",
                                              receiver.url(), "--alert-min-runs", "20"};
  Start(arguments);
  std::vector<std::string> second = arguments;
  second.insert(second.begin(), {"--journal", database_->journal() + "-second"});
  CollectorProcess other(database_->url(), second);

  ASSERT_EQ(StatusOf(SendRaw(port(), AlertUploadOf("3.1.0.4"), Ending::ReadAnswer)), 200);
  const auto fresh = receiver.Of("new_group", 1);
  ASSERT_EQ(fresh.size(), 1u);
  const std::string id = fresh[0].first["group_id"];
  const auto regressedIn = [&](const std::string& release) {
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    while (Clock::now() < deadline) {
      if (GetJson(adminPort(), "/api/crashes/" + id)["regressed_in"] == release) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  };
  ASSERT_EQ(SetState(adminPort(), id, R"({"state": "resolved", "release": "3.1.0.5"})"), 200);
  ASSERT_EQ(StatusOf(SendRaw(other.port(), AlertUploadOf("3.1.0.6"), Ending::ReadAnswer)), 200);
  ASSERT_TRUE(regressedIn("3.1.0.6"));
  ASSERT_EQ(receiver.Of("regression", 1).size(), 1u);
  // Resolved again, and reopened again within the window, through the other collector this time.
  ASSERT_EQ(SetState(other.adminPort(), id, R"({"state": "resolved", "release": "3.1.0.6"})"), 200);
  ASSERT_EQ(StatusOf(SendRaw(port(), AlertUploadOf("3.1.0.7"), Ending::ReadAnswer)), 200);
  ASSERT_TRUE(regressedIn("3.1.0.7"));

  // Release 3.1.0.7: 20 runs, 5 crashed, judged by both collectors every 5 s.
  httplib::Client client("127.0.0.1", port());
  for (int run = 1; run <= 20; ++run) {
    for (const char* event : {"monitor_start", run <= 5 ? "monitor_caught_crash" : "monitor_clean"}) {
      const auto answer = client.Get("/catalog/qora_monitor_submit.php?cid=8&csid=" + std::to_string(run) +
                                     "&event=" + event + "&extra=3.1.0.7");
      ASSERT_TRUE(answer);
      EXPECT_EQ(answer->status, 204);
    }
  }
  ASSERT_EQ(receiver.Of("crash_free_below", 1).size(), 1u);
  std::this_thread::sleep_for(std::chrono::seconds(11));
  EXPECT_EQ(receiver.Of("new_group", 0).size(), 1u);
  EXPECT_EQ(receiver.Of("regression", 0).size(), 1u);
  EXPECT_EQ(receiver.Of("crash_free_below", 0).size(), 1u);
  EXPECT_EQ(GetJson(adminPort(), "/api/crashes/" + id)["history"].size(), 4u) << "both regressions are kept";
  std::system((std::string("rm -rf ") + folder).c_str());
}

// A port that takes connections into its backlog and never answers, and one that refuses them.
struct DeafPorts {
  DeafPorts() {
    hanging = Listen(true);
    refusing = Listen(false);
  }
  ~DeafPorts() { close(hangingFd); }
  int Listen(bool keep) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    if (keep) {
      listen(fd, 64);
      hangingFd = fd;
    } else {
      close(fd);
    }
    return ntohs(address.sin_port);
  }
  int hangingFd = -1;
  int hanging = 0;
  int refusing = 0;
};

TEST_P(AlertWebhookTest, AHangingAndARefusingWebhookHarmNothing) {
  DeafPorts deaf;
  char folder[] = "/tmp/qora-alerts-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  Start({"--dump-dir", folder, "--uploads-per-minute", "1000", "--alert-webhook",
         "http://127.0.0.1:" + std::to_string(deaf.hanging) + "/hook", "--alert-webhook",
         "http://127.0.0.1:" + std::to_string(deaf.refusing) + "/hook", "--alert-min-runs", "1"});
  // New groups, a bad release: every one of them raises an alert that cannot be delivered.
  for (const char* version : {"3.1.0.4", "3.1.0.5", "3.1.0.6"}) {
    ASSERT_EQ(StatusOf(SendRaw(port(), AlertUploadOf(version), Ending::ReadAnswer)), 200) << version;
  }
  for (int run = 1; run <= 20; ++run) {
    for (const char* event : {"monitor_start", "monitor_caught_crash"}) {
      EXPECT_EQ(StatusOf(SendRaw(port(), AgentRequest("7", std::to_string(run), event), Ending::ReadAnswer)), 204);
    }
  }
  for (const char* version : {"3.1.0.7", "3.1.0.8"}) {
    ASSERT_EQ(StatusOf(SendRaw(port(), AlertUploadOf(version), Ending::ReadAnswer)), 200) << version;
  }
  EXPECT_EQ(GetJson(adminPort(), "/api/summary")["runs"], 20);
  EXPECT_EQ(GetJson(adminPort(), "/api/crashes")["groups"][0]["dumps"], 5);
  // The refusing webhook's failures are counted while the hanging one's first try still waits.
  const auto deadline = Clock::now() + std::chrono::seconds(30);
  while (Metric(adminPort(), "qora_alert_webhook_failed_attempts_total") < 1 && Clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_GE(Metric(adminPort(), "qora_alert_webhook_failed_attempts_total"), 1);
  EXPECT_EQ(Metric(adminPort(), "qora_alert_webhook_sent_total"), 0);
  std::system((std::string("rm -rf ") + folder).c_str());
}

QORA_BOTH_DATABASES(AlertWebhookTest);

}  // namespace
}  // namespace qora::collector::test
