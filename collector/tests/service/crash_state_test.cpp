// Crash groups' states through the real collector: a person's change on the admin listener, admitted
// only from the listener's own pages with a JSON body, and the regression a dump of a newer release
// causes in a resolved group, while dumps of that release or older leave it resolved.
#include <chrono>
#include <fstream>
#include <iterator>
#include <map>
#include <thread>

#include "minidump_builder.h"
#include "service/service_test.h"
#include "support/crash_requests.h"

namespace qora::collector::test {
namespace {

using nlohmann::json;

// A dump of the program crashed at this offset: one group per offset.
std::string UploadOf(const std::string& version, uint64_t offset = 0x1A2B) {
  qora::test::DumpPlan plan = qora::test::TypicalCrash(CpuArchitecture::X86);
  plan.exception.address = plan.modules[0].base + offset;
  plan.exception.instructionPointer = plan.exception.address;
  const std::string dump(qora::test::BuildMinidump(plan).view());
  return CrashUploadRequest(CrashForm(dump, UploadFields{"1234", "5678", "QORAClient", version}));
}

struct Answer {
  int status = 0;
  std::string body;
};

class CrashStateTest : public ServiceTest {
 protected:
  void SetUp() override {
    ServiceTest::SetUp();
    if (IsSkipped()) return;
    char folder[] = "/tmp/qora-state-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    folder_ = folder;
    // Without a symbolizer the state rule runs at intake, before the upload is answered; with one it
    // runs where the worker lands the dump (crash_symbols_test.cpp and alert_webhook_test.cpp).
    Start({"--dump-dir", folder_, "--uploads-per-minute", "1000", "--symbolizer", "/nonexistent/llvm-symbolizer"});
  }
  void TearDown() override {
    collector_.reset();
    if (!folder_.empty()) std::system(("rm -rf " + folder_).c_str());
  }

  void Upload(const std::string& version, uint64_t offset = 0x1A2B) {
    ASSERT_EQ(StatusOf(SendRaw(port(), UploadOf(version, offset), Ending::ReadAnswer)), 200) << version;
  }

  std::string Own() const { return "127.0.0.1:" + std::to_string(adminPort()); }

  // A write with the headers given (each "Name: value\r\n").
  Answer Write(const std::string& id, const std::string& headers, const std::string& body) {
    const std::string answer = SendRaw(adminPort(),
                                       "POST /api/crashes/" + id + "/state HTTP/1.1\r\nHost: " + Own() + "\r\n" +
                                           headers + "Content-Length: " + std::to_string(body.size()) +
                                           "\r\nConnection: close\r\n\r\n" + body,
                                       Ending::ReadAnswer);
    const size_t end = answer.find("\r\n\r\n");
    return {StatusOf(answer), end == std::string::npos ? "" : answer.substr(end + 4)};
  }
  Answer SetState(const std::string& id, const std::string& body) {
    return Write(id, "Origin: http://" + Own() + "\r\nContent-Type: application/json\r\n", body);
  }

  std::string OnlyGroupId() {
    const json groups = GetJson(adminPort(), "/api/crashes")["groups"];
    EXPECT_EQ(groups.size(), 1u);
    return groups.empty() ? "" : groups[0]["signature_id"].get<std::string>();
  }
  json Group(const std::string& id) { return GetJson(adminPort(), "/api/crashes/" + id); }

  std::string folder_;
};

TEST_P(CrashStateTest, AResolvedGroupReopensOnlyForANewerRelease) {
  Upload("3.1.0.4");
  const std::string id = OnlyGroupId();
  EXPECT_EQ(Group(id)["state"], "unresolved");

  const Answer resolved = SetState(id, R"({"state": "resolved", "release": "3.1.0.5"})");
  ASSERT_EQ(resolved.status, 200) << resolved.body;
  EXPECT_EQ(json::parse(resolved.body)["state"], "resolved");
  EXPECT_EQ(json::parse(resolved.body)["resolved_in"], "3.1.0.5");

  // Old clients keep crashing until they update: the fix's own release and older ones, and a dump
  // without a release, say nothing about the fix.
  for (const char* version : {"3.1.0.5", "3.1.0.4", "2.9", ""}) Upload(version);
  EXPECT_EQ(Group(id)["state"], "resolved");

  Upload("3.1.0.10");  // newer: 10 after 5, as numbers
  const json regressed = Group(id);
  EXPECT_EQ(regressed["state"], "unresolved");
  EXPECT_EQ(regressed["regressed_in"], "3.1.0.10");
  ASSERT_EQ(regressed["history"].size(), 2u);
  EXPECT_EQ(regressed["history"][0]["new_state"], "unresolved");
  EXPECT_EQ(regressed["history"][0]["release"], "3.1.0.10");
  EXPECT_EQ(regressed["history"][0]["cause"].get<std::string>().rfind("dump ", 0), 0u);
  EXPECT_EQ(regressed["history"][1]["new_state"], "resolved");
  EXPECT_EQ(regressed["history"][1]["cause"], "person");

  // Resolved without a release: in every release seen so far, so only a release after those reopens it.
  const Answer seen = SetState(id, R"({"state": "resolved"})");
  ASSERT_EQ(seen.status, 200) << seen.body;
  EXPECT_EQ(json::parse(seen.body)["resolved_in"], "3.1.0.10");
  EXPECT_EQ(json::parse(seen.body)["release_named"], false);
  EXPECT_EQ(json::parse(seen.body)["regressed_in"], nullptr);
  Upload("3.1.0.10");
  EXPECT_EQ(Group(id)["state"], "resolved");
  Upload("3.2");
  EXPECT_EQ(Group(id)["regressed_in"], "3.2");

  // Each state lists its own groups; the page shows unresolved ones unless asked for another state.
  EXPECT_EQ(GetJson(adminPort(), "/api/crashes?state=unresolved")["groups"].size(), 1u);
  EXPECT_EQ(GetJson(adminPort(), "/api/crashes?state=resolved")["groups"].size(), 0u);
  ASSERT_EQ(SetState(id, R"({"state": "ignored"})").status, 200);
  EXPECT_EQ(GetJson(adminPort(), "/api/crashes?state=ignored")["groups"].size(), 1u);
  EXPECT_EQ(GetJson(adminPort(), "/api/crashes")["groups"].size(), 1u);
  EXPECT_EQ(GetText(adminPort(), "/crashes").find("/crashes/" + id), std::string::npos);
  EXPECT_NE(GetText(adminPort(), "/crashes?state=ignored").find("/crashes/" + id), std::string::npos);
  EXPECT_EQ(Metric(adminPort(), "qora_crash_groups{state=\"ignored\"}"), 1);
  // An ignored group stays ignored, whatever release crashes.
  Upload("9.0");
  EXPECT_EQ(Group(id)["state"], "ignored");
}

// The crashes page marks a group whose dumps all come from the newest release the collector has seen,
// and /api/crashes says which release that is. The newest is the store's, not the page's: a group
// that is not on the page, or a run, may name it.
TEST_P(CrashStateTest, AGroupIsMarkedNewOnlyWhenAllItsDumpsComeFromTheNewestReleaseSeen) {
  struct Dump {
    uint64_t offset;
    const char* version;
  };
  // 3.1.0.10 is newer than 3.1.0.9 as numbers, older as text.
  for (const Dump& dump : std::vector<Dump>{{0x1100, "3.1.0.9"}, {0x1100, "3.1.0.10"},  // seen before too
                                            {0x1200, "3.1.0.10"}, {0x1200, "3.1.0.10"},  // new in the newest
                                            {0x1300, "3.1.0.9"},                         // older only
                                            {0x1400, "3.1.0.10"}, {0x1400, ""}}) {        // and one naming none
    Upload(dump.version, dump.offset);
  }
  const auto marks = [this](const std::string& query) {
    std::map<std::string, json> byOffset;
    const json groups = GetJson(adminPort(), "/api/crashes" + query)["groups"];
    for (const json& group : groups) {
      const std::string signature = group["signature"];
      byOffset[signature.substr(signature.find('+'), 7)] = group["new_in_release"];
    }
    return byOffset;
  };
  EXPECT_EQ(marks(""), (std::map<std::string, json>{
                           {"+0x1100", nullptr}, {"+0x1200", "3.1.0.10"}, {"+0x1300", nullptr}, {"+0x1400", nullptr}}));
  const auto markedOnPage = [this](const std::string& query) {
    const std::string page = GetText(adminPort(), "/crashes" + query);
    std::vector<std::string> marked;
    for (size_t at = page.find("new-in-release"); at != std::string::npos; at = page.find("new-in-release", at + 1)) {
      const size_t signature = page.rfind("+0x", at);
      marked.push_back(page.substr(signature, 7) + " " + page.substr(at + 16, page.find('<', at) - at - 16));
    }
    return marked;
  };
  EXPECT_EQ(markedOnPage(""), std::vector<std::string>{"+0x1200 new in 3.1.0.10"});
  const auto groupNewIn = [this](const std::string& release) {
    const json groups = GetJson(adminPort(), "/api/crashes")["groups"];
    for (const json& group : groups) {
      if (group["new_in_release"] == release) return group["signature_id"].get<std::string>();
    }
    return std::string();
  };
  const std::string id = groupNewIn("3.1.0.10");
  ASSERT_FALSE(id.empty());
  EXPECT_EQ(GetJson(adminPort(), "/api/crashes/" + id)["new_in_release"], "3.1.0.10");

  // A newer release in a group that an ignored state keeps off the page: nothing on the page is new.
  Upload("3.1.0.11", 0x1500);
  const std::string newest = groupNewIn("3.1.0.11");
  ASSERT_FALSE(newest.empty());
  ASSERT_EQ(SetState(newest, R"({"state": "ignored"})").status, 200);
  EXPECT_EQ(markedOnPage(""), std::vector<std::string>{});
  EXPECT_EQ(markedOnPage("?state=ignored"), std::vector<std::string>{"+0x1500 new in 3.1.0.11"});
  EXPECT_EQ(GetJson(adminPort(), "/api/crashes/" + id)["new_in_release"], nullptr);

  // A run of a newer release still: the newest group is no longer new either.
  const std::string event = "GET /catalog/qora_monitor_submit.php?cid=52&csid=9&event=monitor_start&extra=3.2 "
                            "HTTP/1.0\r\n\r\n";
  ASSERT_EQ(StatusOf(SendRaw(port(), event, Ending::ReadAnswer)), 204);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline && !markedOnPage("?state=ignored").empty()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(markedOnPage("?state=ignored"), std::vector<std::string>{});
  EXPECT_EQ(marks("?state=ignored"), (std::map<std::string, json>{{"+0x1500", nullptr}}));
}

TEST_P(CrashStateTest, OnlyTheListenersOwnPagesWithJsonMayWrite) {
  Upload("3.1.0.4");
  const std::string id = OnlyGroupId();
  const std::string resolve = R"({"state": "resolved"})";
  const std::string own = "http://" + Own();
  struct Case {
    const char* name;
    std::string headers;
    std::string body;
    int status;
  };
  const std::vector<Case> cases = {
      {"no origin nor referer", "Content-Type: application/json\r\n", resolve, 403},
      {"another site's form", "Origin: http://evil.example\r\nContent-Type: application/json\r\n", resolve, 403},
      {"another port of this host", "Origin: http://127.0.0.1:1\r\nContent-Type: application/json\r\n", resolve, 403},
      {"an opaque origin", "Origin: null\r\nContent-Type: application/json\r\n", resolve, 403},
      {"another site's referer", "Referer: http://evil.example/page\r\nContent-Type: application/json\r\n", resolve, 403},
      {"https on an http listener", "Origin: https://" + Own() + "\r\nContent-Type: application/json\r\n", resolve, 403},
      {"a form's url-encoded body", "Origin: " + own + "\r\nContent-Type: application/x-www-form-urlencoded\r\n",
       "state=resolved", 415},
      {"a form's plain text", "Origin: " + own + "\r\nContent-Type: text/plain\r\n", resolve, 415},
      {"no type", "Origin: " + own + "\r\n", resolve, 415},
      {"two origins", "Origin: " + own + "\r\nOrigin: http://evil.example\r\nContent-Type: application/json\r\n",
       resolve, 400},
      {"not a state", "Origin: " + own + "\r\nContent-Type: application/json\r\n", R"({"state": "fixed"})", 400},
      {"a release that is no version", "Origin: " + own + "\r\nContent-Type: application/json\r\n",
       R"({"state": "resolved", "release": "<b>"})", 400},
  };
  for (const Case& one : cases) {
    EXPECT_EQ(Write(id, one.headers, one.body).status, one.status) << one.name;
    EXPECT_EQ(Group(id)["state"], "unresolved") << one.name;
  }
  EXPECT_EQ(Write("0123456789abcdef", "Origin: " + own + "\r\nContent-Type: application/json\r\n", resolve).status, 404);
  EXPECT_EQ(Write("..", "Origin: " + own + "\r\nContent-Type: application/json\r\n", resolve).status, 404);
  // The page's own: by Referer alone too, with a charset.
  EXPECT_EQ(Write(id, "Referer: " + own + "/crashes\r\nContent-Type: application/json; charset=utf-8\r\n", resolve).status,
            200);
  EXPECT_EQ(Group(id)["state"], "resolved");
  EXPECT_EQ(Group(id)["history"].size(), 1u);
}

QORA_BOTH_DATABASES(CrashStateTest);

}  // namespace
}  // namespace qora::collector::test
