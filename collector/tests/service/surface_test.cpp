// The two listeners, the admin password, the refused starts, the rights drop and the proxy in front.
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "service/service_test.h"
#include "support/scratch_folder.h"

namespace qora::collector::test {
namespace {

// Bounds each start that should be refused, since a collector that came up after all would go on
// serving instead of exiting.
constexpr int kRefusalTimeoutMs = 10000;

// Gives what follows "field:" in the process's status file, leading tab included, or an empty
// string when the file or field is not there. Comparing the colon too keeps a field from matching
// a longer name: for "Uid" four characters are compared, and "Uid:\t0\t0\t0\t0" gives
// "\t0\t0\t0\t0".
std::string StatusLine(pid_t pid, const std::string& field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.compare(0, field.size() + 1, field + ":") == 0) return line.substr(field.size() + 1);
  }
  return "";
}

// The status is the one expected on paths that exist; the test turns a 200 into 404 for the path
// that does not.
struct AuthCase {
  std::string name;
  std::string authorization;  // the whole field, or empty for none
  int status;
};

TEST(AdminSurfaceTest, PasswordDecidesBetween401AndTheData) {
  ScratchFolder folder(ScratchFolder::Access::Everyone);
  const std::string password = folder.Write("password", "s3cret:with colon\nsecond line ignored\n");
  // Off loopback the password is required; 127.0.0.1 is used with it here all the same.
  CollectorProcess collector("sqlite:" + folder.path() + "/events.db", {"--admin-password-file", password});
  const std::vector<AuthCase> cases = {
      {"no field", "", 401},
      {"right password", "Basic YWRtaW46czNjcmV0OndpdGggY29sb24=", 200},  // admin:s3cret:with colon
      {"wrong password", "Basic YWRtaW46czNjcmV0", 401},                   // admin:s3cret
      {"wrong user", "Basic cm9vdDpzM2NyZXQ6d2l0aCBjb2xvbg==", 401},       // root:s3cret:with colon
      {"not base64", "Basic !!!!", 401},
      {"another scheme", "Bearer YWRtaW46czNjcmV0OndpdGggY29sb24=", 401},
      {"the second line", "Basic YWRtaW46c2Vjb25kIGxpbmUgaWdub3JlZA==", 401},  // admin:second line ignored
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const AuthCase& c = cases[i];
    // Each case from an address of its own: together the wrong ones are more than an address may fail
    // before it has to wait.
    const std::string source = "127.0.1." + std::to_string(i + 1);
    for (const char* path : {"/api/summary", "/metrics", "/nothing-here"}) {
      const std::string field = c.authorization.empty() ? "" : "Authorization: " + c.authorization + "\r\n";
      const std::string answer = SendRaw(collector.adminPort(),
                                         std::string("GET ") + path + " HTTP/1.1\r\n" + field + "\r\n",
                                         Ending::ReadAnswer, source);
      const int expected = c.status == 200 && std::string(path) == "/nothing-here" ? 404 : c.status;
      EXPECT_EQ(StatusOf(answer), expected) << c.name << " " << path;
      if (expected == 401) {
        EXPECT_NE(answer.find("\r\nWWW-Authenticate: Basic realm="), std::string::npos) << c.name;
        EXPECT_EQ(answer.substr(answer.find("\r\n\r\n") + 4), "") << "a 401 tells nothing else";
      }
    }
  }
}

std::string AdminGet(int port, const std::string& path, const std::string& authorization, const std::string& source) {
  return SendRaw(port, "GET " + path + " HTTP/1.1\r\nAuthorization: " + authorization + "\r\n\r\n", Ending::ReadAnswer,
                 source);
}

// The value of a metric without labels, from a /metrics page.
double MetricOf(const std::string& page, const std::string& name) {
  const size_t at = page.find("\n" + name + " ");
  return at == std::string::npos ? -1 : std::stod(page.substr(at + name.size() + 2));
}

TEST(AdminSurfaceTest, PasswordGuessesFromOneAddressWaitAndNobodyElseDoes) {
  ScratchFolder folder(ScratchFolder::Access::Everyone);
  const std::string password = folder.Write("password", "s3cret\n");
  CollectorProcess collector("sqlite:" + folder.path() + "/events.db", {"--admin-password-file", password});
  const std::string right = "Basic YWRtaW46czNjcmV0";  // admin:s3cret
  const std::string wrong = "Basic YWRtaW46d3Jvbmc=";  // admin:wrong
  const std::string guesser = "127.0.0.2";
  const std::string other = "127.0.0.3";
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(StatusOf(AdminGet(collector.adminPort(), "/api/summary", wrong, guesser)), 401) << "guess " << i + 1;
  }
  // From the eleventh on, a guess that comes before the address's wait is over is refused at once,
  // unchecked, and told how long is left (one second, doubling with each failure: a slow machine may
  // see a guess or two go through before one comes early).
  std::string early;
  for (int i = 0; i < 4 && StatusOf(early) != 429; ++i) early = AdminGet(collector.adminPort(), "/", wrong, guesser);
  ASSERT_EQ(StatusOf(early), 429);
  const size_t field = early.find("\r\nRetry-After: ");
  ASSERT_NE(field, std::string::npos);
  const int retryAfter = std::atoi(early.c_str() + field + 15);
  EXPECT_GE(retryAfter, 1);
  EXPECT_LE(retryAfter, 8);
  // Another address is not held up.
  EXPECT_EQ(StatusOf(AdminGet(collector.adminPort(), "/api/summary", right, other)), 200);
  EXPECT_EQ(StatusOf(AdminGet(collector.adminPort(), "/api/summary", wrong, other)), 401);
  // Once the wait is over the right password gets in, and the address starts afresh.
  std::this_thread::sleep_for(std::chrono::seconds(retryAfter));
  EXPECT_EQ(StatusOf(AdminGet(collector.adminPort(), "/api/summary", right, guesser)), 200);
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(StatusOf(AdminGet(collector.adminPort(), "/api/summary", wrong, guesser)), 401) << "guess " << i + 1;
  }
  const std::string page = AdminGet(collector.adminPort(), "/metrics", right, other);
  EXPECT_GE(MetricOf(page, "qora_collector_admin_sign_in_failures_total"), 21);
  EXPECT_NE(page.find("qora_collector_requests_cut_total{limit=\"sign_in_wait\"} "), std::string::npos);
  EXPECT_EQ(page.find("qora_collector_requests_cut_total{limit=\"sign_in_wait\"} 0\n"), std::string::npos);
}

struct RefusedStart {
  std::string name;
  std::vector<std::string> arguments;
  std::string reason;  // part of the one line it prints
};

TEST(StartTest, RefusedStartsExitWithCodeTwoAndOneLine) {
  ScratchFolder folder(ScratchFolder::Access::Everyone);
  const std::string database = "sqlite:" + folder.path() + "/events.db";
  // Stays up through all the cases, so that its public port is really in use when the two "taken"
  // cases try to bind it, one as public and one as admin address.
  CollectorProcess running(database);
  const std::string taken = "127.0.0.1:" + std::to_string(running.port());
  const std::vector<RefusedStart> cases = {
      {"admin off loopback without a password", {"--listen", "127.0.0.1:0", "--admin-listen", "0.0.0.0:0"},
       "--admin-password-file"},
      {"admin on all IPv6 addresses without a password", {"--listen", "127.0.0.1:0", "--admin-listen", "[::]:0"},
       "--admin-password-file"},
      {"a password file that is missing",
       {"--listen", "127.0.0.1:0", "--admin-password-file", folder.path() + "/none"}, "cannot read"},
      {"a public port already taken", {"--listen", taken, "--admin-listen", "none"}, "taken"},
      {"an admin port already taken", {"--listen", "127.0.0.1:0", "--admin-listen", taken}, "taken"},
      {"a listen address without a port", {"--listen", "127.0.0.1"}, "HOST:PORT"},
      {"an unknown option", {"--listen", "127.0.0.1:0", "--no-such-option"}, "no-such-option"},
      {"a user that does not exist", {"--listen", "127.0.0.1:0", "--admin-listen", "none", "--user", "qora-nobody-here"},
       "qora-nobody-here"},
  };
  for (const RefusedStart& c : cases) {
    // The database is valid in every case, which leaves the case's own arguments as the cause of
    // the refusal. The reason is searched for in the error output, so a start refused for some
    // other cause does not pass.
    std::vector<std::string> arguments = {"--database", database};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    const CollectorRun run = RunCollectorToEnd(arguments, kRefusalTimeoutMs);
    EXPECT_EQ(run.exitCode, 2) << c.name << ": " << run.standardError;
    EXPECT_NE(run.standardError.find(c.reason), std::string::npos) << c.name << ": " << run.standardError;
    // An unknown option may print more than one line; its exit code and reason are still checked
    // above.
    if (c.name != "an unknown option") {
      EXPECT_EQ(std::count(run.standardError.begin(), run.standardError.end(), '\n'), 1) << c.name << ": " << run.standardError;
    }
  }
  // Sharing a port on purpose: both serve (each collector with a journal of its own).
  CollectorProcess second(database, {"--reuse-port", "--journal", folder.path() + "/second.journal"}, taken);
  EXPECT_EQ(StatusOf(SendRaw(second.port(), AgentRequest("1", "1", "monitor_start"), Ending::ReadAnswer)), 204);
}

TEST(StartTest, OptionsComeFromTheEnvironmentToo) {
  ScratchFolder folder(ScratchFolder::Access::Everyone);
  // Both variables are set before the collector is constructed, because a child process gets its
  // environment when it starts.
  setenv("QORA_COLLECTOR_ADMIN_LISTEN", "none", 1);
  setenv("QORA_COLLECTOR_REPAIR_LINK", "https://example.invalid/from-env", 1);
  CollectorProcess collector("sqlite:" + folder.path() + "/events.db");  // gives --admin-listen itself...
  // The running child keeps its own copy, so the variables can go now; left set, they would reach
  // the collectors that later tests start from this process.
  unsetenv("QORA_COLLECTOR_ADMIN_LISTEN");
  unsetenv("QORA_COLLECTOR_REPAIR_LINK");
  // ...which wins over the variable, as the command line always does.
  EXPECT_NE(collector.adminPort(), 0);
  int status = 0;
  // No option for the repair link is given on the command line, so finding the link in the page
  // shows that the variable was read.
  const std::string page = GetText(collector.port(), "/corrupt_install.php?file_name=a.dll", &status);
  EXPECT_EQ(status, 200);
  EXPECT_NE(page.find("https://example.invalid/from-env"), std::string::npos);
}

TEST(RightsTest, UserLeavesNoRootUidGidOrGroup) {
  if (geteuid() != 0) GTEST_SKIP() << "only root can drop to another user";
  const passwd* nobody = getpwnam("nobody");
  if (nobody == nullptr) GTEST_SKIP() << "no user nobody here";
  ScratchFolder folder(ScratchFolder::Access::Everyone);
  CollectorProcess collector("sqlite:" + folder.path() + "/events.db", {"--user", "nobody"});
  const std::string uid = std::to_string(nobody->pw_uid);
  const std::string gid = std::to_string(nobody->pw_gid);
  std::istringstream uids(StatusLine(collector.pid(), "Uid"));
  std::istringstream gids(StatusLine(collector.pid(), "Gid"));
  // The line holds four numbers, and each must have changed: a saved uid still at 0, for instance,
  // would let the process become root again.
  for (std::string id; uids >> id;) EXPECT_EQ(id, uid) << "real, effective, saved and file system uid";
  for (std::string id; gids >> id;) EXPECT_EQ(id, gid) << "real, effective, saved and file system gid";
  std::istringstream groups(StatusLine(collector.pid(), "Groups"));
  for (std::string group; groups >> group;) EXPECT_NE(group, "0") << "no supplementary root group";
  // CapEff is a hexadecimal mask, so a value of nothing but zeros after the tab means that no
  // capability bit is set.
  EXPECT_EQ(StatusLine(collector.pid(), "CapEff").find_first_not_of("\t 0"), std::string::npos) << "no capability";
  // And it still works as that user: its database is written.
  EXPECT_EQ(StatusOf(SendRaw(collector.port(), AgentRequest("1", "1", "monitor_start"), Ending::ReadAnswer)), 204);
}

struct ForwardCase {
  std::string name;
  std::string source;
  std::string forwardedFor;  // empty: no field
  std::string storedPeer;
};

// Sends each case's event from its source with its X-Forwarded-For, then checks the peer stored for it.
void SendEachAndCheckItsStoredPeer(const CollectorProcess& collector, const std::vector<ForwardCase>& cases) {
  for (size_t i = 0; i < cases.size(); ++i) {
    const std::string field = cases[i].forwardedFor.empty() ? "" : "X-Forwarded-For: " + cases[i].forwardedFor + "\r\n";
    // The raw client reads to the end of the connection, which a proxy's would otherwise keep open.
    const std::string request = "GET /catalog/qora_monitor_submit.php?cid=9&csid=" + std::to_string(i + 1) +
                                "&event=monitor_start HTTP/1.1\r\n" + field + "Connection: close\r\n\r\n";
    EXPECT_EQ(StatusOf(SendRaw(collector.port(), request, Ending::ReadAnswer, cases[i].source)), 204) << cases[i].name;
  }
  const nlohmann::json events = GetJson(collector.adminPort(), "/api/events?limit=100");
  ASSERT_EQ(events.size(), cases.size());
  for (const nlohmann::json& event : events) {
    const size_t index = std::stoul(event["csid"].get<std::string>()) - 1;
    EXPECT_EQ(event["peer"], cases[index].storedPeer) << cases[index].name;
  }
}

TEST(ProxyTest, ForwardedForIsBelievedOnlyFromATrustedProxy) {
  ScratchFolder folder(ScratchFolder::Access::Everyone);
  CollectorProcess collector("sqlite:" + folder.path() + "/events.db", {"--trusted-proxy", "127.0.0.2"});
  const std::vector<ForwardCase> cases = {
      {"proxy, one address", "127.0.0.2", "203.0.113.9", "203.0.113.9"},
      {"proxy, a claim before its own", "127.0.0.2", "10.9.9.9, 198.51.100.7", "198.51.100.7"},
      {"proxy, IPv6", "127.0.0.2", "2001:db8::5", "2001:db8::5"},
      {"proxy, not an address", "127.0.0.2", "<script>", "127.0.0.2"},
      {"proxy, no field", "127.0.0.2", "", "127.0.0.2"},
      {"anyone else", "127.0.0.3", "203.0.113.9", "127.0.0.3"},
  };
  SendEachAndCheckItsStoredPeer(collector, cases);
}

// On a dual-stack listener an IPv4 peer arrives as ::ffff:a.b.c.d; it is still the proxy it was named
// as, and an event from anyone else keeps its plain IPv4 address.
TEST(ProxyTest, ADualStackListenerKnowsItsIPv4ProxyByItsOwnAddress) {
  const int probe = socket(AF_INET6, SOCK_STREAM, 0);
  sockaddr_in6 any{};
  any.sin6_family = AF_INET6;
  any.sin6_addr = in6addr_any;
  const bool dualStack = probe >= 0 && bind(probe, reinterpret_cast<sockaddr*>(&any), sizeof any) == 0;
  if (probe >= 0) close(probe);
  if (!dualStack) GTEST_SKIP() << "this machine has no IPv6 listener";
  ScratchFolder folder(ScratchFolder::Access::Everyone);
  CollectorProcess collector("sqlite:" + folder.path() + "/events.db", {"--trusted-proxy", "127.0.0.2"}, "[::]:0");
  const std::vector<ForwardCase> cases = {
      {"proxy", "127.0.0.2", "203.0.113.9", "203.0.113.9"},
      {"anyone else", "127.0.0.3", "203.0.113.9", "127.0.0.3"},
  };
  SendEachAndCheckItsStoredPeer(collector, cases);
}

// The answers that come on a connection within a bounded wait, each whole (a 204 ends at its head, any
// other at its Content-Length); `closed` tells whether the server closed the connection after them.
std::vector<std::string> AnswersOn(int socket, size_t expected, bool* closed) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  std::string bytes;
  std::vector<std::string> answers;
  *closed = false;
  while (std::chrono::steady_clock::now() < deadline) {
    for (;;) {
      const size_t headEnd = bytes.find("\r\n\r\n");
      if (headEnd == std::string::npos) break;
      size_t length = headEnd + 4;
      const size_t field = bytes.find("Content-Length: ");
      if (field != std::string::npos && field < headEnd) length += std::stoul(bytes.substr(field + 16));
      if (bytes.size() < length) break;
      answers.push_back(bytes.substr(0, length));
      bytes.erase(0, length);
    }
    if (answers.size() >= expected && (!bytes.empty() || answers.size() > expected)) break;
    pollfd wait{socket, POLLIN, 0};
    // Past the answers expected, a short wait is enough to see whether the connection ends.
    if (poll(&wait, 1, answers.size() >= expected ? 300 : 1000) != 1) {
      if (answers.size() >= expected) break;
      continue;
    }
    char block[4096];
    const ssize_t got = recv(socket, block, sizeof block, 0);
    if (got <= 0) {
      *closed = true;
      break;
    }
    bytes.append(block, static_cast<size_t>(got));
  }
  return answers;
}

std::string Event(const std::string& csid, const std::string& version = "HTTP/1.1", const std::string& fields = "") {
  return "GET /catalog/qora_monitor_submit.php?cid=11&csid=" + csid + "&event=monitor_start " + version +
         "\r\nX-Forwarded-For: 203.0.113.9\r\n" + fields + "\r\n";
}

struct KeepCase {
  std::string name;
  std::string source;
  std::vector<std::string> requests;  // sent one after another on one connection, each once the last is answered
  size_t keptOpenAnswers;             // of them, answered with the connection kept open
};

// A trusted proxy's HTTP/1.1 connection carries requests one after another (pipelined too), up to the
// bound; anyone else's connection, an HTTP/1.0 one, or one that asks to close carries one.
TEST(ProxyTest, OnlyAProxysConnectionStaysOpenAndOnlyWithinItsBounds) {
  ScratchFolder folder(ScratchFolder::Access::Everyone);
  CollectorProcess collector("sqlite:" + folder.path() + "/events.db",
                             {"--trusted-proxy", "127.0.0.2", "--proxy-keepalive-requests", "3",
                              "--proxy-keepalive-idle", "1"});
  const std::vector<KeepCase> cases = {
      {"proxy, up to the bound", "127.0.0.2", {Event("1"), Event("2") + Event("3")}, 2},
      {"proxy, HTTP/1.0", "127.0.0.2", {Event("4", "HTTP/1.0")}, 0},
      {"proxy, asks to close", "127.0.0.2", {Event("5", "HTTP/1.1", "Connection: close\r\n")}, 0},
      {"the agent's own", "127.0.0.3", {Event("6")}, 0},
  };
  size_t events = 0;
  for (const KeepCase& row : cases) {
    HeldConnection connection(collector.port(), row.source);
    std::vector<std::string> answers;
    size_t sentRequests = 0;
    bool closed = false;
    for (const std::string& requests : row.requests) {
      send(connection.socket(), requests.data(), requests.size(), MSG_NOSIGNAL);
      for (size_t at = requests.find("GET "); at != std::string::npos; at = requests.find("GET ", at + 1)) ++sentRequests;
      for (std::string& answer : AnswersOn(connection.socket(), sentRequests - answers.size(), &closed)) {
        answers.push_back(std::move(answer));
      }
    }
    ASSERT_EQ(answers.size(), sentRequests) << row.name;
    for (size_t i = 0; i < answers.size(); ++i) {
      EXPECT_EQ(StatusOf(answers[i]), 204) << row.name << " " << i;
      const bool keptOpen = answers[i].find("Connection: keep-alive\r\n") != std::string::npos;
      EXPECT_EQ(keptOpen, i < row.keptOpenAnswers) << row.name << " " << i;
    }
    EXPECT_TRUE(closed || connection.WaitClosedByServer(5000)) << row.name << ": closed after its last answer";
    events += sentRequests;
  }
  // Left idle, a kept-open connection is closed once its idle time is out.
  HeldConnection idle(collector.port(), "127.0.0.2");
  const std::string request = Event("7");
  send(idle.socket(), request.data(), request.size(), MSG_NOSIGNAL);
  bool closed = false;
  ASSERT_EQ(AnswersOn(idle.socket(), 1, &closed).size(), 1u);
  EXPECT_FALSE(closed);
  EXPECT_TRUE(idle.WaitClosedByServer(5000));
  ++events;
  EXPECT_EQ(GetJson(collector.adminPort(), "/api/events?limit=100").size(), events);
}

}  // namespace
}  // namespace qora::collector::test
