// The files in collector/deploy: the systemd unit passes systemd-analyze, the nginx example, run by
// the real nginx in front of the real collector, passes the agent's events through and nothing else,
// over connections it keeps open to the collector rather than one a request, and the example Prometheus rules pass promtool and fire for a bad release only.
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "service/service_test.h"
#include "support/scratch_folder.h"

namespace qora::collector::test {
namespace {

std::string ReadFile(const std::string& path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

bool OnPath(const std::string& program) {
  return std::system(("command -v " + program + " >/dev/null 2>&1").c_str()) == 0;
}

// Runs a shell command, and gives its exit code and everything it printed.
std::pair<int, std::string> RunShell(const std::string& command) {
  std::string output;
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  char block[512];
  for (size_t got; (got = fread(block, 1, sizeof block, pipe)) > 0;) output.append(block, got);
  const int status = pclose(pipe);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

TEST(DeployTest, SystemdUnitPassesSystemdAnalyzeVerify) {
  if (!OnPath("systemd-analyze")) GTEST_SKIP() << "systemd-analyze is not installed (Debian package systemd)";
  ScratchFolder folder(ScratchFolder::Access::Everyone);  // nginx's workers run as an unprivileged user
  // The unit names the installed binary; verify checks that it exists, so it is pointed at the build.
  const std::string unit = std::regex_replace(ReadFile(QORA_SOURCE_DIR "/collector/deploy/qora-collector.service"),
                                              std::regex("/usr/local/bin/qora-collector"), QORA_COLLECTOR_BINARY);
  std::ofstream(folder.path() + "/qora-collector.service") << unit;
  const auto [code, output] = RunShell("systemd-analyze verify " + folder.path() + "/qora-collector.service");
  EXPECT_EQ(code, 0) << output;
  EXPECT_EQ(output, "") << "warnings are faults too: an unknown key is ignored, not refused";
  for (const char* setting : {"AmbientCapabilities=CAP_NET_BIND_SERVICE", "ProtectSystem=strict", "NoNewPrivileges=yes",
                              "StateDirectory=qora-collector", "DynamicUser=yes"}) {
    EXPECT_NE(unit.find(setting), std::string::npos) << setting;
  }
}

TEST(DeployTest, AlertRulesPassPromtoolAndFireForABadReleaseOnly) {
  if (!OnPath("promtool")) GTEST_SKIP() << "promtool is not installed (Debian package prometheus)";
  const std::string rules = QORA_SOURCE_DIR "/collector/deploy/qora-collector-alerts.yml";
  const auto [checkCode, checkOutput] = RunShell("promtool check rules " + rules);
  EXPECT_EQ(checkCode, 0) << checkOutput;
  // promtool finds the rules beside its test file.
  ScratchFolder folder;
  std::ofstream(folder.path() + "/qora-collector-alerts.yml") << ReadFile(rules);
  std::ofstream(folder.path() + "/alert_rules_test.yml")
      << ReadFile(QORA_SOURCE_DIR "/collector/tests/deploy/alert_rules_test.yml");
  const auto [testCode, testOutput] = RunShell("cd " + folder.path() + " && promtool test rules alert_rules_test.yml");
  EXPECT_EQ(testCode, 0) << testOutput;
}

int FreePort() {
  const int probe = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
  close(probe);
  return ntohs(address.sin_port);
}

class Nginx {
 public:
  Nginx(const std::string& folder, int port, int collectorPort) {
    std::string site = ReadFile(QORA_SOURCE_DIR "/collector/deploy/nginx.conf");
    site = std::regex_replace(site, std::regex("server 127\\.0\\.0\\.1:8080;"),
                              "server 127.0.0.1:" + std::to_string(collectorPort) + ";");
    site = std::regex_replace(site, std::regex("listen 80 default_server;"),
                              "listen 127.0.0.1:" + std::to_string(port) + " default_server;");
    std::ofstream(folder + "/site.conf") << site;
    std::ofstream(folder + "/nginx.conf")
        << "worker_processes 1;\npid " << folder << "/nginx.pid;\nerror_log " << folder << "/error.log;\n"
        << "events { worker_connections 1024; }\nhttp {\n  access_log off;\n"
        << "  client_body_temp_path " << folder << ";\n  proxy_temp_path " << folder << ";\n"
        << "  fastcgi_temp_path " << folder << ";\n  uwsgi_temp_path " << folder << ";\n"
        << "  scgi_temp_path " << folder << ";\n  include " << folder << "/site.conf;\n}\n";
    pid_ = fork();
    if (pid_ == 0) {
      execlp("nginx", "nginx", "-c", (folder + "/nginx.conf").c_str(), "-p", folder.c_str(), "-g", "daemon off;",
             static_cast<char*>(nullptr));
      _exit(127);
    }
    // Ready once it accepts; bounded.
    for (int attempt = 0; attempt < 100; ++attempt) {
      try {
        HeldConnection probe(port);
        return;
      } catch (const std::exception&) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
    }
    throw std::runtime_error("nginx did not start: " + ReadFile(folder + "/error.log"));
  }
  ~Nginx() {
    kill(pid_, SIGQUIT);
    int status = 0;
    waitpid(pid_, &status, 0);
  }

 private:
  pid_t pid_ = -1;
};

struct ThroughNginxCase {
  std::string request;
  int status;
};

TEST(DeployTest, AgentEventsPassThroughNginxAndNothingElseDoes) {
  if (!OnPath("nginx")) GTEST_SKIP() << "nginx is not installed (Debian package nginx-light)";
  ScratchFolder folder(ScratchFolder::Access::Everyone);  // nginx's workers run as an unprivileged user
  ScratchDatabase database(ScratchDatabase::Kind::Sqlite);
  CollectorProcess collector(database.url(), {"--trusted-proxy", "127.0.0.1"});
  const int port = FreePort();
  Nginx nginx(folder.path(), port, collector.port());

  const std::vector<ThroughNginxCase> refused = {
      {"GET /api/events HTTP/1.0\r\n\r\n", 404},
      {"GET /export/events.csv HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", 404},
      {"GET /metrics HTTP/1.0\r\n\r\n", 404},
      {"GET / HTTP/1.0\r\n\r\n", 404},
      {"POST /catalog/qora_monitor_submit.php HTTP/1.0\r\nContent-Length: 3\r\n\r\nabc", 403},
      {"GET /healthz HTTP/1.0\r\n\r\n", 200},
  };
  for (const ThroughNginxCase& c : refused) {
    EXPECT_EQ(StatusOf(SendRaw(port, c.request, Ending::ReadAnswer)), c.status) << c.request;
  }

  // The agent's own bytes, from an address of their own, closed or reset at once: in bursts of ten,
  // each sent once the one before is stored.
  constexpr int kEventsThroughNginx = 60;
  constexpr int kBurst = 10;
  const std::string accepted = "qora_collector_connections_accepted_total{surface=\"public\"}";
  const double acceptedBefore = Metric(collector.adminPort(), accepted);
  nlohmann::json events;
  for (int burst = 0; burst < kEventsThroughNginx / kBurst; ++burst) {
    for (int i = burst * kBurst; i < (burst + 1) * kBurst; ++i) {
      SendRaw(port, AgentRequest("4", std::to_string(i + 1), "monitor_start"), i % 2 ? Ending::Reset : Ending::Close,
              "127.0.0.5");
    }
    for (int attempt = 0; attempt < 200; ++attempt) {
      events = GetJson(collector.adminPort(), "/api/events?limit=1000");
      if (events.size() >= static_cast<size_t>((burst + 1) * kBurst)) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  ASSERT_EQ(events.size(), static_cast<size_t>(kEventsThroughNginx)) << "every event sent through nginx is stored";
  for (const nlohmann::json& event : events) EXPECT_EQ(event["peer"], "127.0.0.5") << "the sender, not nginx";
  // nginx keeps its connections to the collector open (keepalive in the upstream), and the collector
  // keeps a trusted proxy's: the events came over about as many connections as one burst has requests
  // in flight at once (each waits for its durable commit), not one each.
  const double opened = Metric(collector.adminPort(), accepted) - acceptedBefore;
  std::printf("%d events through nginx, in bursts of %d, came over %.0f new connections to the collector\n",
              kEventsThroughNginx, kBurst, opened);
  EXPECT_LE(opened, 2 * kBurst);
}

}  // namespace
}  // namespace qora::collector::test
