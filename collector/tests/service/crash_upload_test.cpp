// Crash uploads against the real collector: the agent's multipart form on the public listener, what
// is stored for each kind of upload, the per-peer rate, and the crash pages and API on the admin one.
#include <dirent.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>

#include "minidump_builder.h"
#include "service/service_test.h"

namespace qora::collector::test {
namespace {

const std::string kBoundary = "qora-dump-5b1e7c";

std::string Fixture() {
  std::ifstream file(std::string(QORA_COLLECTOR_FIXTURES) + "/access_violation_x64.dmp", std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), {});
}

std::string BuiltDump() {
  return std::string(qora::test::BuildMinidump(qora::test::TypicalCrash(CpuArchitecture::X86)).view());
}

std::string Field(const std::string& name, const std::string& value, const std::string& fileName = "") {
  std::string part = "--" + kBoundary + "\r\nContent-Disposition: form-data; name=\"" + name + "\"";
  if (!fileName.empty()) part += "; filename=\"" + fileName + "\"\r\nContent-Type: application/octet-stream";
  return part + "\r\n\r\n" + value + "\r\n";
}

// The form as the agent sends it.
std::string Form(const std::string& dump, const std::string& cid = "1234", const std::string& version = "4.2.1.907") {
  return Field("upload_file_minidump", dump, "crash.dmp") + Field("cid", cid) + Field("csid", "5678") +
         Field("product", "QORAClient") + Field("version", version) + "--" + kBoundary + "--\r\n";
}

std::string Post(const std::string& body, const std::string& contentType = "multipart/form-data; boundary=" + kBoundary) {
  return "POST /crash_upload HTTP/1.0\r\nContent-Type: " + contentType + "\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + body;
}

class CrashUploadTest : public ServiceTest {
 protected:
  void SetUp() override {
    ServiceTest::SetUp();
    if (IsSkipped()) return;
    char folder[] = "/tmp/qora-upload-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    folder_ = folder;
  }
  void TearDown() override {
    collector_.reset();
    if (!folder_.empty()) std::system(("rm -rf '" + folder_ + "'").c_str());
  }
  void StartWith(const std::vector<std::string>& extra) {
    std::vector<std::string> arguments = {"--dump-dir", folder_ + "/dumps"};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    Start(arguments);
  }
  size_t DumpFiles() const {
    size_t files = 0;
    DIR* dir = opendir((folder_ + "/dumps").c_str());
    if (dir == nullptr) return 0;
    while (const dirent* entry = readdir(dir)) files += entry->d_name[0] != '.';
    closedir(dir);
    return files;
  }
  int Upload(const std::string& request) { return StatusOf(SendRaw(port(), request, Ending::ReadAnswer)); }

  std::string folder_;
};

struct UploadCase {
  std::string name;
  std::string request;
  int status;
  bool stored;
};

TEST_P(CrashUploadTest, EachKindOfUploadGetsItsAnswerAndOnlyFormsAreStored) {
  StartWith({"--max-dump-size", "262144", "--uploads-per-minute", "1000"});
  const std::string head = "POST /crash_upload HTTP/1.0\r\nContent-Type: multipart/form-data; boundary=" + kBoundary;
  const std::vector<UploadCase> cases = {
      {"the agent's upload", Post(Form(Fixture())), 200, true},
      {"a dump that is no dump: kept, marked", Post(Form("MDMP, or so it says")), 200, true},
      {"a synthetic x86 dump", Post(Form(BuiltDump(), "", "")), 200, true},
      // Only the head is sent: the answer must come without a byte of the body.
      {"too large", head + "\r\nContent-Length: 262145\r\n\r\n", 413, false},
      {"far too large", head + "\r\nContent-Length: 99999999999\r\n\r\n", 413, false},
      {"no length", head + "\r\n\r\n" + Form(Fixture()), 411, false},
      {"chunked", head + "\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", 411, false},
      {"not multipart", Post(Form(Fixture()), "application/octet-stream"), 400, false},
      {"another boundary", Post(Form(Fixture()), "multipart/form-data; boundary=other"), 400, false},
      {"cut before the closing boundary", Post(Form(Fixture()).substr(0, 4000)), 400, false},
      {"no dump part", Post(Field("cid", "1") + "--" + kBoundary + "--\r\n"), 400, false},
      {"a client id that is no number", Post(Form(Fixture(), "12ab")), 400, false},
      {"a version that is no version", Post(Form(Fixture(), "1", "4.2-beta")), 400, false},
  };
  size_t stored = 0;
  for (const UploadCase& row : cases) {
    EXPECT_EQ(Upload(row.request), row.status) << row.name;
    stored += row.stored;
    EXPECT_EQ(DumpFiles(), stored) << row.name;
  }
  const nlohmann::json groups = GetJson(adminPort(), "/api/crashes")["groups"];
  int64_t dumps = 0;
  for (const nlohmann::json& group : groups) dumps += group["dumps"].get<int64_t>();
  EXPECT_EQ(dumps, static_cast<int64_t>(stored));
}

TEST_P(CrashUploadTest, APeerPastItsRateIsToldToWait) {
  StartWith({"--uploads-per-minute", "2"});
  const std::string request = Post(Form(Fixture()));
  EXPECT_EQ(Upload(request), 200);
  EXPECT_EQ(Upload(request), 200);
  const std::string refused = SendRaw(port(), request, Ending::ReadAnswer);
  EXPECT_EQ(StatusOf(refused), 429);
  EXPECT_NE(refused.find("Retry-After:"), std::string::npos);
  EXPECT_EQ(DumpFiles(), 2u);
}

// A file a bound dropped: the group still counts its dump, and every page that offered the file says
// it is gone instead of failing.
TEST_P(CrashUploadTest, ADumpWhoseFileWasDroppedIsCountedAndSaidToBeGone) {
  StartWith({"--dumps-per-group", "1"});
  const std::string fixture = Fixture();
  ASSERT_EQ(Upload(Post(Form(fixture, "1"))), 200);
  ASSERT_EQ(Upload(Post(Form(fixture, "2"))), 200);
  EXPECT_EQ(DumpFiles(), 1u);
  const nlohmann::json groups = GetJson(adminPort(), "/api/crashes")["groups"];
  ASSERT_EQ(groups.size(), 1u);
  EXPECT_EQ(groups[0]["dumps"], 2);
  const std::string id = groups[0]["signature_id"];
  const nlohmann::json crashes = GetJson(adminPort(), "/api/crashes/" + id)["crashes"];
  ASSERT_EQ(crashes.size(), 2u);
  EXPECT_TRUE(crashes[0]["dump"].is_string()) << "the newest keeps its file";
  EXPECT_TRUE(crashes[0]["dump_dropped_at"].is_null());
  EXPECT_TRUE(crashes[1]["dump"].is_null());
  EXPECT_TRUE(crashes[1]["dump_dropped_at"].is_string());
  int status = 0;
  EXPECT_EQ(GetText(adminPort(), crashes[0]["dump"].get<std::string>(), &status), fixture);
  EXPECT_EQ(status, 200);
  const std::string gone = GetText(adminPort(), "/dumps/" + std::to_string(crashes[1]["id"].get<int64_t>()), &status);
  EXPECT_EQ(status, 410);
  EXPECT_NE(gone.find("dropped"), std::string::npos) << gone;
  const std::string page = GetText(adminPort(), "/crashes/" + id, &status);
  EXPECT_EQ(status, 200);
  EXPECT_NE(page.find("file dropped"), std::string::npos);
  EXPECT_EQ(page.find("href=\"/dumps/" + std::to_string(crashes[1]["id"].get<int64_t>()) + "\""), std::string::npos);
}

TEST_P(CrashUploadTest, GroupsAreServedAsPagesJsonAndRawDumps) {
  StartWith({});
  const std::string fixture = Fixture();
  ASSERT_EQ(Upload(Post(Form(fixture, "1", "4.2.1.907"))), 200);
  ASSERT_EQ(Upload(Post(Form(fixture, "2", "4.2.1.908"))), 200);
  ASSERT_EQ(Upload(Post(Form(fixture, "2", "4.2.1.908"))), 200);
  ASSERT_EQ(Upload(Post(Form(BuiltDump(), "3"))), 200);

  const nlohmann::json groups = GetJson(adminPort(), "/api/crashes")["groups"];
  ASSERT_EQ(groups.size(), 2u);
  const nlohmann::json& top = groups[0];
  EXPECT_EQ(top["signature"], "crash_child.exe 4.2.1.907 +0x1000 0xC0000005");
  EXPECT_EQ(top["module"], "crash_child.exe");
  EXPECT_EQ(top["module_version"], "4.2.1.907");
  EXPECT_EQ(top["code"], "0xC0000005");
  EXPECT_EQ(top["dumps"], 3);
  EXPECT_EQ(top["clients"], 2);
  EXPECT_EQ(top["readable"], true);
  EXPECT_EQ(top["releases"], (nlohmann::json::array({{{"release", "4.2.1.908"}, {"dumps", 2}},
                                                     {{"release", "4.2.1.907"}, {"dumps", 1}}})));
  for (const char* key : {"first_seen", "last_seen", "signature_id"}) EXPECT_TRUE(top[key].is_string()) << key;
  EXPECT_EQ(groups[1]["signature"], "QORAClient.exe 4.2.1.907 +0x1a2b 0xC0000005");

  const std::string id = top["signature_id"];
  const nlohmann::json group = GetJson(adminPort(), "/api/crashes/" + id + "?limit=2");
  EXPECT_EQ(group["signature_id"], id);
  ASSERT_EQ(group["crashes"].size(), 2u);
  const nlohmann::json& crash = group["crashes"][0];
  EXPECT_EQ(crash["cid"], "2");
  EXPECT_EQ(crash["csid"], "5678");
  EXPECT_EQ(crash["product"], "QORAClient");
  EXPECT_EQ(crash["version"], "4.2.1.908");
  EXPECT_EQ(crash["readable"], true);
  EXPECT_EQ(crash["os"], "6.1.7601");
  EXPECT_EQ(crash["cpu"], "x64");
  EXPECT_EQ(crash["dump_bytes"], static_cast<int64_t>(fixture.size()));
  EXPECT_EQ(crash["frames"][0], "crash_child.exe+0x1000");
  ASSERT_TRUE(group["next"].is_string());
  const nlohmann::json rest = GetJson(adminPort(), "/api/crashes/" + id + "?limit=2&before=" + group["next"].get<std::string>());
  ASSERT_EQ(rest["crashes"].size(), 1u);
  EXPECT_EQ(rest["crashes"][0]["cid"], "1");
  EXPECT_TRUE(rest["next"].is_null());

  int status = 0;
  EXPECT_EQ(GetText(adminPort(), crash["dump"].get<std::string>(), &status), fixture);
  EXPECT_EQ(status, 200);
  const std::string page = GetText(adminPort(), "/crashes", &status);
  EXPECT_EQ(status, 200);
  EXPECT_NE(page.find("crash_child.exe 4.2.1.907 +0x1000 0xC0000005"), std::string::npos);
  const std::string groupPage = GetText(adminPort(), "/crashes/" + id, &status);
  EXPECT_EQ(status, 200);
  // Each frame with how it was found: the first from the registers.
  EXPECT_NE(groupPage.find("<li><code>crash_child.exe+0x1000</code> <span class=\"trust\">context</span></li>"),
            std::string::npos);

  // Unknown ids, and what the public listener does not serve.
  const std::vector<std::pair<int, std::string>> notFound = {
      {adminPort(), "/api/crashes/0000000000000000"}, {adminPort(), "/api/crashes/../etc"},
      {adminPort(), "/crashes/XYZ"},                   {adminPort(), "/dumps/999"},
      {adminPort(), "/dumps/1x"},                      {port(), "/crashes"},
      {port(), "/api/crashes"},                        {port(), "/dumps/1"},
  };
  for (const auto& [listener, target] : notFound) {
    GetText(listener, target, &status);
    EXPECT_EQ(status, 404) << target;
  }
}

// An uploader that shuts its sending side down once its body is out still waits for the answer: its
// dump is stored and it is told so, whether the body came with the head or well after it.
TEST_P(CrashUploadTest, AnUploadWhoseSenderHalfClosesIsStoredAndAnswered) {
  StartWith({"--uploads-per-minute", "100"});
  size_t stored = 0;
  for (const size_t size : {size_t{2} * 1024, size_t{100} * 1024}) {
    const std::string request = Post(Form("MDMP" + std::string(size, 'q')));
    const std::string answer = SendRaw(port(), request, Ending::HalfClose);
    EXPECT_EQ(StatusOf(answer), 200) << size << " bytes: " << answer;
    EXPECT_EQ(DumpFiles(), ++stored) << size << " bytes";
  }
}

// Whatever the server sends on the connection until it closes it, or the deadline passes.
std::string ReadUntilClosed(int socket, std::chrono::steady_clock::time_point deadline, bool* closed) {
  std::string got;
  *closed = false;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return got;
    pollfd wait{socket, POLLIN, 0};
    if (poll(&wait, 1, static_cast<int>(left.count())) != 1) continue;
    char block[4096];
    const ssize_t read = recv(socket, block, sizeof block, MSG_DONTWAIT);
    if (read > 0) {
      got.append(block, static_cast<size_t>(read));
    } else if (read == 0 || errno != EAGAIN) {
      *closed = true;
      return got;
    }
  }
}

// Uploads whose bodies trickle in hold only their connections: an honest upload beside 66 of them is
// stored at once, monitor events are answered as ever, a sender past its allowance is told so from its
// head, and the tricklers are cut once they fall behind the least pace.
TEST_P(CrashUploadTest, TricklingUploadsNeitherStallAnHonestOneNorTheEvents) {
  StartWith({"--uploads-per-minute", "10"});
  constexpr int kTricklers = 66;
  const std::string promise = "POST /crash_upload HTTP/1.0\r\nContent-Type: multipart/form-data; boundary=" +
                              kBoundary + "\r\nContent-Length: 4000000\r\n\r\n--" + kBoundary;
  // Ten from each address, the most its allowance lets through at once; the first address tries an
  // eleventh, which one of its eleven is refused from its head.
  const auto addressOf = [](int i) { return "127.0.0." + std::to_string(10 + (i == kTricklers ? 0 : i / 10)); };
  std::vector<HeldConnection> uploads;
  for (int i = 0; i <= kTricklers; ++i) {
    uploads.emplace_back(port(), addressOf(i));
    send(uploads.back().socket(), promise.data(), promise.size(), MSG_NOSIGNAL);
  }
  std::atomic<bool> trickling{true};
  std::thread feeder([&] {
    while (trickling) {
      for (const HeldConnection& upload : uploads) send(upload.socket(), "x", 1, MSG_NOSIGNAL | MSG_DONTWAIT);
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
  });

  const auto start = std::chrono::steady_clock::now();
  const std::string honest = SendRaw(port(), Post(Form("MDMP" + std::string(1 << 20, 'h'))), Ending::ReadAnswer);
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(StatusOf(honest), 200) << honest;
  EXPECT_EQ(DumpFiles(), 1u);
  // Within the bound of 2 s (it takes some milliseconds), well before any trickler falls behind
  // the pace (after 10 s): nobody had to be cut to make room.
  EXPECT_LT(took, std::chrono::seconds(2));
  std::printf("an honest 1 MiB upload beside %d trickling ones took %.0f ms\n", kTricklers,
              std::chrono::duration<double, std::milli>(took).count());
  for (int i = 0; i < 50; ++i) {
    const std::string event = SendRaw(port(), AgentRequest("7", std::to_string(i + 1), "monitor_start"), Ending::ReadAnswer);
    EXPECT_EQ(StatusOf(event), 204) << i;
  }
  // A byte every quarter second is far below 16 KiB/s: each is cut soon after its grace of 10 s,
  // unanswered. Only the one past its address's allowance got an answer, at once.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(25);
  int cut = 0;
  std::vector<int> answered;
  for (const HeldConnection& upload : uploads) {
    bool closed = false;
    const std::string answer = ReadUntilClosed(upload.socket(), deadline, &closed);
    cut += closed && answer.empty() ? 1 : 0;
    if (!answer.empty()) answered.push_back(StatusOf(answer));
  }
  trickling = false;
  feeder.join();
  EXPECT_EQ(answered, std::vector<int>{429});
  EXPECT_EQ(cut, kTricklers);
  EXPECT_EQ(DumpFiles(), 1u);
}

// More tricklers than a listener reads bodies at once (128), ten from each of sixteen addresses: each
// new upload takes the place of the body furthest behind, which is told 503. So an honest 1 MiB upload
// is stored at once, however long the tricklers could keep their pace, and the monitor events sent
// beside it are all stored.
TEST_P(CrashUploadTest, MoreTricklersThanBodyPlacesGiveWayToAnHonestUpload) {
  StartWith({"--uploads-per-minute", "10"});
  constexpr int kPlaces = 128;
  constexpr int kTricklers = 160;
  constexpr int kDeclared = 1000000;
  const std::string promise = "POST /crash_upload HTTP/1.0\r\nContent-Type: multipart/form-data; boundary=" +
                              kBoundary + "\r\nContent-Length: " + std::to_string(kDeclared) + "\r\n\r\n--" + kBoundary;
  std::vector<HeldConnection> uploads;
  for (int i = 0; i < kTricklers; ++i) {
    uploads.emplace_back(port(), "127.0.1." + std::to_string(10 + i / 10));
    send(uploads.back().socket(), promise.data(), promise.size(), MSG_NOSIGNAL);
  }
  // A trickler stops once it has an answer, as a sender told to come back later would.
  std::vector<std::string> answers(kTricklers);
  std::atomic<bool> trickling{true};
  std::thread feeder([&] {
    while (trickling) {
      for (size_t i = 0; i < uploads.size(); ++i) {
        if (!answers[i].empty()) continue;
        char block[512];
        const ssize_t got = recv(uploads[i].socket(), block, sizeof block, MSG_DONTWAIT);
        if (got > 0) {
          answers[i].assign(block, static_cast<size_t>(got));
        } else {
          send(uploads[i].socket(), "x", 1, MSG_NOSIGNAL | MSG_DONTWAIT);
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
  });
  // Every place is held, and the last 32 took theirs from earlier ones.
  const auto gaveWayLine = [](int count) {
    return "qora_collector_requests_cut_total{limit=\"body_gave_way\"} " + std::to_string(count) + "\n";
  };
  const auto full = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (GetText(adminPort(), "/metrics").find(gaveWayLine(kTricklers - kPlaces)) == std::string::npos &&
         std::chrono::steady_clock::now() < full) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_NE(GetText(adminPort(), "/metrics").find(gaveWayLine(kTricklers - kPlaces)), std::string::npos);
  EXPECT_EQ(Metric(adminPort(), "qora_collector_upload_body_bytes"), double{kPlaces} * kDeclared);

  constexpr int kBesideEvents = 50;
  std::thread agents([&] {
    for (int i = 0; i < kBesideEvents; ++i) {
      SendRaw(port(), AgentRequest("8", std::to_string(i + 1), "monitor_start"), Ending::Close);
    }
  });
  const auto start = std::chrono::steady_clock::now();
  const std::string honest = SendRaw(port(), Post(Form("MDMP" + std::string(1 << 20, 'h'))), Ending::ReadAnswer);
  const auto took = std::chrono::steady_clock::now() - start;
  agents.join();
  EXPECT_EQ(StatusOf(honest), 200) << honest;
  EXPECT_LT(took, std::chrono::seconds(2));
  std::printf("an honest 1 MiB upload beside %d trickling ones, %d places, took %.0f ms\n", kTricklers, kPlaces,
              std::chrono::duration<double, std::milli>(took).count());
  size_t stored = 0;
  const auto storedBy = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while ((stored = GetJson(adminPort(), "/api/events?limit=1000").size()) < size_t{kBesideEvents} &&
         std::chrono::steady_clock::now() < storedBy) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(stored, size_t{kBesideEvents}) << "every event sent beside the tricklers is stored";

  // The 32 over the places and the one that made room for the honest upload were told to come back.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  trickling = false;
  feeder.join();
  int gaveWay = 0;
  for (const std::string& answer : answers) {
    if (answer.empty()) continue;
    EXPECT_EQ(StatusOf(answer), 503) << answer;
    ++gaveWay;
  }
  EXPECT_EQ(gaveWay, kTricklers + 1 - kPlaces);
  EXPECT_NE(GetText(adminPort(), "/metrics").find(gaveWayLine(kTricklers + 1 - kPlaces)), std::string::npos);
  EXPECT_EQ(DumpFiles(), 1u);
}

// The release the agent names in `extra` groups the runs in the summary and on the dashboard.
TEST_P(CrashUploadTest, TheSummaryAndTheDashboardShowRunHealthPerRelease) {
  StartWith({});
  const auto event = [this](const std::string& csid, const std::string& name, const std::string& extra) {
    const std::string request = "GET /catalog/qora_monitor_submit.php?cid=52&csid=" + csid + "&event=" + name +
                                "&extra=" + extra + " HTTP/1.0\r\n\r\n";
    EXPECT_EQ(StatusOf(SendRaw(port(), request, Ending::ReadAnswer)), 204) << csid << " " << name;
  };
  event("1", "monitor_start", "4.2.1.907");
  event("1", "monitor_clean", "4.2.1.907");
  event("2", "monitor_start", "4.2.1.907");
  event("2", "monitor_caught_crash", "4.2.1.907");
  event("3", "monitor_start", "4.10.0.1");
  event("3", "monitor_clean", "4.10.0.1");
  event("4", "monitor_start", "");
  const nlohmann::json releases = GetJson(adminPort(), "/api/summary")["releases"];
  ASSERT_EQ(releases.size(), 3u);
  EXPECT_EQ(releases[0]["release"], "4.10.0.1");
  EXPECT_EQ(releases[0]["crash_free_rate"], 1.0);
  EXPECT_EQ(releases[1]["release"], "4.2.1.907");
  EXPECT_EQ(releases[1]["runs"], 2);
  EXPECT_EQ(releases[1]["crash_free_rate"], 0.5);
  EXPECT_EQ(releases[2]["release"], "");
  EXPECT_EQ(releases[2]["open"], 1);
  EXPECT_TRUE(releases[2]["crash_free_rate"].is_null());
  int status = 0;
  const std::string dashboard = GetText(adminPort(), "/", &status);
  EXPECT_EQ(status, 200);
  // Two runs are too few to judge a release by (--alert-min-runs, 200 unless told).
  EXPECT_NE(dashboard.find("<tr data-release=\"4.2.1.907\"><td class=\"release\">4.2.1.907</td><td class=\"runs\">2</td>"
                           "<td class=\"finished\">2</td><td class=\"rate too-few\">too few runs to judge (2 of 200 "
                           "with an outcome)</td>"),
            std::string::npos);
}

QORA_BOTH_DATABASES(CrashUploadTest);

}  // namespace
}  // namespace qora::collector::test
