// Crash frames named from the symbol store: real builds of one small program (clang with a PDB, mingw
// with DWARF in a file of its own) crashing in the same function, their dumps uploaded to the real
// collector, the real llvm-symbolizer. One group for the bug across builds; symbols that arrive after
// a dump reach it; several collectors on one database share the work.
#include <sqlite3.h>
#include <sys/wait.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "common/symbols/byte_source.h"
#include "common/symbols/pe_reader.h"
#include "common/symbols/store_path.h"
#include "common/symbols/symbol_ids.h"
#include "minidump_builder.h"
#include "scratch_folder.h"
#include "service/crash_service.h"
#include "service/service_test.h"
#include "support/webhook_receiver.h"
#include "store/open_store.h"

namespace qora::collector::test {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const std::string kBoundary = "qora-dump-5b1e7c";

std::string ReadAll(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  EXPECT_TRUE(in) << file;
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A build of crash_sample.c: its image, its debug file and where its Depth3 reads through null.
struct Build {
  fs::path folder;
  std::string debugFile;
  uint64_t crashOffset;
};

const Build kClang{fs::path(QORA_SOURCE_DIR) / "collector/tests/symbolize/fixtures/clang-lines", "sample.pdb", 0x1030};
const Build kMingw{fs::path(QORA_SOURCE_DIR) / "common/tests/fixtures/symbols/mingw", "sample.exe.debug", 0x100c};
// Stripped with a debug link, the debug file's time stamp not the image's (objcopy stamps the time of
// each run); and stripped without a debug link, paired by the linker's build id alone.
const Build kStampsDiffer{fs::path(QORA_SOURCE_DIR) / "tools/symbols/tests/fixtures/stamps-differ", "sample.exe.debug",
                          0x100c};
const Build kBuildIdOnly{fs::path(QORA_SOURCE_DIR) / "tools/symbols/tests/fixtures/buildid-only", "sample.exe.debug",
                         0x100c};

symbols::PeImage ImageOf(const Build& build) {
  const std::string bytes = ReadAll(build.folder / "sample.exe");
  const symbols::MemoryBytes source(bytes.data(), bytes.size());
  return symbols::ReadPeImage(source).image.value();
}

// A build's files as the symbol store files them: the image by its code id, a PDB by its debug id, a
// DWARF file by the image's code id. Each is (place in the store, file of the build).
std::vector<std::pair<symbols::StorePath, fs::path>> PlacesOf(const Build& build) {
  const symbols::PeImage image = ImageOf(build);
  const bool pdb = image.codeView && !image.codeView->pdbName.empty();
  const auto imagePlace = symbols::MakeStorePath("sample.exe", image.CodeId());
  const auto debugPlace = symbols::MakeStorePath(
      build.debugFile, pdb ? symbols::DebugId(image.codeView->guid, image.codeView->age) : image.CodeId());
  EXPECT_TRUE(imagePlace && debugPlace);
  if (!imagePlace || !debugPlace) return {};
  return {{*imagePlace, build.folder / "sample.exe"}, {*debugPlace, build.folder / build.debugFile}};
}

// Files a build in the store's folder as the store does.
void FileBuild(const fs::path& root, const Build& build) {
  for (const auto& [place, from] : PlacesOf(build)) {
    fs::create_directories((root / place.Relative()).parent_path());
    fs::copy_file(from, root / place.Relative(), fs::copy_options::overwrite_existing);
  }
}

// Uploads a build's files to the collector's symbol store, as the release pipeline does.
void PutBuild(int adminPort, const Build& build) {
  for (const auto& [place, from] : PlacesOf(build)) {
    const std::string body = ReadAll(from);
    const std::string answer = SendRaw(adminPort,
                                       "PUT /symbols/" + place.Relative() + " HTTP/1.1\r\nHost: x\r\nContent-Length: " +
                                           std::to_string(body.size()) + "\r\n\r\n" + body,
                                       Ending::ReadAnswer);
    EXPECT_EQ(StatusOf(answer), 201) << place.Relative() << ": " << answer.substr(0, 200);
  }
}

// The program's dump as the agent would send it: the build as its first module, crashed in Depth3. A
// file version in the module (as each release's build carries its own) gives its signature by offset
// that version too.
std::string DumpOf(const Build& build, std::optional<std::array<uint16_t, 4>> fileVersion = std::nullopt) {
  const symbols::PeImage image = ImageOf(build);
  qora::test::DumpPlan plan = qora::test::TypicalCrash(CpuArchitecture::X64);
  const uint64_t base = 0x140000000;
  qora::test::DumpModule& module = plan.modules[0];
  module = {base, image.sizeOfImage, u"C:\\Program Files\\Sample\\sample.exe", fileVersion, image.timeDateStamp, {}};
  if (image.codeView) {  // a PDB's, or a build id's without a name
    module.codeView = qora::test::RsdsRecord(image.codeView->guid, image.codeView->age, image.codeView->pdbName);
  }
  plan.exception.address = base + build.crashOffset;
  plan.exception.instructionPointer = base + build.crashOffset;
  return std::string(qora::test::BuildMinidump(plan).view());
}

std::string Field(const std::string& name, const std::string& value, const std::string& fileName = "") {
  std::string part = "--" + kBoundary + "\r\nContent-Disposition: form-data; name=\"" + name + "\"";
  if (!fileName.empty()) part += "; filename=\"" + fileName + "\"\r\nContent-Type: application/octet-stream";
  return part + "\r\n\r\n" + value + "\r\n";
}

std::string Upload(const std::string& dump, const std::string& cid, const std::string& version) {
  const std::string body = Field("upload_file_minidump", dump, "crash.dmp") + Field("cid", cid) +
                           Field("product", "Sample") + Field("version", version) + "--" + kBoundary + "--\r\n";
  return "POST /crash_upload HTTP/1.0\r\nContent-Type: multipart/form-data; boundary=" + kBoundary +
         "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// The signature id the upload's answer names ("stored crash 7 0123456789abcdef").
std::string UploadedGroup(int port, const std::string& request) {
  const std::string answer = SendRaw(port, request, Ending::ReadAnswer);
  EXPECT_EQ(StatusOf(answer), 200) << answer;
  const size_t end = answer.find_last_not_of("\r\n");
  const size_t start = answer.rfind(' ', end);
  return answer.substr(start + 1, end - start);
}

// The group named by a function, once the worker has made it (within a deadline).
nlohmann::json WaitForFunctionGroup(int adminPort, const std::string& function, int64_t dumps) {
  const auto deadline = Clock::now() + std::chrono::seconds(60);
  nlohmann::json last;
  while (Clock::now() < deadline) {
    last = GetJson(adminPort, "/api/crashes")["groups"];
    for (const nlohmann::json& group : last) {
      if (group["function"] == function && group["dumps"] == dumps) return group;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ADD_FAILURE() << "no group of " << dumps << " dumps in " << function << ": " << last.dump();
  return {};
}

const std::string kSymbolizer = "/usr/bin/llvm-symbolizer-16";

class CrashSymbolsTest : public ServiceTest {
 protected:
  std::vector<std::string> Arguments(const std::string& symbolizer = kSymbolizer) const {
    return {"--dump-dir", (fs::path(folder_.path()) / "dumps").string(), "--symbol-dir", symbols().string(),
            "--symbolizer", symbolizer, "--uploads-per-minute", "1000"};
  }
  fs::path symbols() const { return fs::path(folder_.path()) / "symbols"; }

  // A person's change of a group's state, from the admin listener's own page.
  int SetState(const std::string& id, const std::string& body) {
    const std::string own = "127.0.0.1:" + std::to_string(adminPort());
    return StatusOf(SendRaw(adminPort(),
                            "POST /api/crashes/" + id + "/state HTTP/1.1\r\nHost: " + own + "\r\nOrigin: http://" + own +
                                "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
                                "\r\nConnection: close\r\n\r\n" + body,
                            Ending::ReadAnswer));
  }

  // Once every alert raised so far is posted (the decisions it waits on are committed before).
  void WaitForAlertsSent(double sent) {
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    while (Clock::now() < deadline && (Metric(adminPort(), "qora_alert_webhook_sent_total") < sent ||
                                       Metric(adminPort(), "qora_alert_webhook_queued") > 0)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_GE(Metric(adminPort(), "qora_alert_webhook_sent_total"), sent);
  }

  ScratchFolder folder_;
};

TEST_P(CrashSymbolsTest, TwoBuildsCrashingInOneFunctionFormOneGroupNamedByIt) {
  if (!fs::exists("/usr/bin/llvm-symbolizer-16")) GTEST_SKIP() << "llvm-symbolizer-16 is not installed";
  FileBuild(symbols(), kClang);
  FileBuild(symbols(), kMingw);
  Start(Arguments());
  UploadedGroup(port(), Upload(DumpOf(kClang), "1", "3.1.0.1"));
  UploadedGroup(port(), Upload(DumpOf(kMingw), "2", "3.1.0.2"));

  const nlohmann::json group = WaitForFunctionGroup(adminPort(), "Depth3", 2);
  ASSERT_FALSE(group.is_null());
  EXPECT_EQ(group["signature"], "sample.exe Depth3 0xC0000005");
  EXPECT_EQ(group["releases"].size(), 2u);
  const std::string id = group["signature_id"];
  const nlohmann::json crashes = GetJson(adminPort(), "/api/crashes/" + id)["crashes"];
  ASSERT_EQ(crashes.size(), 2u);
  // clang -O1 inlined the three calls into Start, mingw called them: the crashing frame is Depth3 in
  // both, and clang's keeps the chain it was inlined into, each with the line of its call, outward.
  const std::map<std::string, std::vector<std::pair<std::string, int>>> inlinedByRelease = {
      {"3.1.0.1", {{"Depth2", 4}, {"Depth1", 5}, {"Start", 7}}},
      {"3.1.0.2", {}},
  };
  for (const nlohmann::json& crash : crashes) {
    const nlohmann::json& top = crash["stack"].at(0);
    EXPECT_EQ(top["module"], "sample.exe");
    EXPECT_EQ(top["function"], "Depth3");
    EXPECT_EQ(top["line"], 3);
    EXPECT_NE(top["file"].get<std::string>().find("crash_sample.c"), std::string::npos) << top;
    EXPECT_EQ(top["trust"], "context");
    std::vector<std::pair<std::string, int>> inlined;
    for (const nlohmann::json& call : top["inlined_into"]) {
      EXPECT_NE(call["file"].get<std::string>().find("crash_sample.c"), std::string::npos) << call;
      inlined.emplace_back(call["function"], call["line"]);
    }
    EXPECT_EQ(inlined, inlinedByRelease.at(crash["version"])) << top;
    // The strings stay as they were: module and offset.
    EXPECT_EQ(crash["frames"].at(0), "sample.exe" + top["offset"].get<std::string>().insert(0, "+")) << crash;
  }
  const std::string page = GetText(adminPort(), "/crashes/" + id);
  EXPECT_NE(page.find("<title>Depth3</title>"), std::string::npos) << page.substr(0, 400);
  EXPECT_NE(page.find("crash_sample.c:3"), std::string::npos);
  // Under the clang dump's first frame, its inlined calls in order; the mingw dump's has none.
  const size_t chain = page.find("<ul class=\"inlined\">");
  ASSERT_NE(chain, std::string::npos) << page;
  const std::string calls = page.substr(chain, page.find("</ul>", chain) - chain);
  size_t at = 0;
  for (const char* call : {"inlined into <b>Depth2</b>", "crash_sample.c:4", "inlined into <b>Depth1</b>",
                           "crash_sample.c:5", "inlined into <b>Start</b>", "crash_sample.c:7"}) {
    at = calls.find(call, at);
    EXPECT_NE(at, std::string::npos) << call << " in " << calls;
  }
  EXPECT_EQ(page.find("<ul class=\"inlined\">", chain + 1), std::string::npos);
}

TEST_P(CrashSymbolsTest, WithoutTheSymbolizerDumpsKeepTheirOffsetsAndAnotherCollectorNamesThem) {
  if (!fs::exists("/usr/bin/llvm-symbolizer-16")) GTEST_SKIP() << "llvm-symbolizer-16 is not installed";
  FileBuild(symbols(), kClang);
  // This collector has no symbolizer: it stores and answers, and says so.
  Start(Arguments("/nonexistent/llvm-symbolizer"));
  const std::string offsetGroup = UploadedGroup(port(), Upload(DumpOf(kClang), "1", "3.1.0.1"));
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  const nlohmann::json before = GetJson(adminPort(), "/api/crashes/" + offsetGroup);
  EXPECT_TRUE(before["function"].is_null());
  EXPECT_EQ(before["crashes"].at(0)["stack"].at(0)["offset"], "0x1030");

  // A second collector on the same database and folders claims the queued dump and names it; the
  // first one's pages show it, and the offset group's id leads there.
  std::vector<std::string> second = Arguments();
  second.insert(second.begin(), {"--journal", database_->journal() + "-second"});
  CollectorProcess other(database_->url(), second);
  const nlohmann::json group = WaitForFunctionGroup(adminPort(), "Depth3", 1);
  ASSERT_FALSE(group.is_null());
  int status = 0;
  GetText(adminPort(), "/api/crashes/" + offsetGroup, &status);
  EXPECT_EQ(status, 308);
  GetText(adminPort(), "/crashes/" + offsetGroup, &status);
  EXPECT_EQ(status, 308);
}

// Whether the database's queue holds no dump at all (claimed or not): every dump has been analysed.
bool QueueEmpties(const std::string& databaseUrl) {
  const std::unique_ptr<SqlSession> session = OpenSession(databaseUrl, SessionRole::Reader);
  const auto deadline = Clock::now() + std::chrono::seconds(60);
  while (Clock::now() < deadline) {
    SqlTransaction look(*session, TransactionKind::Read);
    const bool empty = session->Run(Query::CrashJobWaiting, {std::numeric_limits<int64_t>::max()}).empty();
    look.Commit();
    if (empty) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

// The real qora-symbols, uploading a build's folder to a collector's admin listener: its exit code.
int UploadSymbols(int adminPort, const fs::path& folder, std::string* output) {
  const std::string command = std::string(QORA_SYMBOLS_BINARY) + " upload --collector http://127.0.0.1:" +
                              std::to_string(adminPort) + " '" + folder.string() + "' 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return -1;
  char chunk[4096];
  for (size_t got; (got = fread(chunk, 1, sizeof chunk, pipe)) > 0;) output->append(chunk, got);
  const int status = pclose(pipe);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Two collectors on one database and one folder for dumps and symbols, as on two machines with the
// folder shared: a dump uploaded to the first before any symbols, then its symbols uploaded to the
// second with qora-symbols. Only the database carries the work from one to the other: whichever has
// the symbolizer analyses the dump again, and both collectors' pages show it named, and lead from its
// old group to its new one. (Collectors on one machine may share a SQLite file too, so this runs on
// both databases.)
TEST_P(CrashSymbolsTest, SymbolsUploadedToOneCollectorReachADumpUploadedToAnother) {
  if (!fs::exists(kSymbolizer)) GTEST_SKIP() << "llvm-symbolizer-16 is not installed";
  struct Case {
    const char* name;
    bool dumpTakerAnalyses;
    bool symbolTakerAnalyses;
  };
  const std::vector<Case> cases = {
      {"both analyse", true, true},
      {"the one that took the symbols does not", true, false},
      {"the one that took the dump does not", false, true},
  };
  for (const Case& one : cases) {
    SCOPED_TRACE(one.name);
    ScratchDatabase database(GetParam());
    ScratchFolder shared;
    const auto arguments = [&](const std::string& journal, bool analyses) {
      return std::vector<std::string>{"--journal", journal, "--dump-dir", shared.path() + "/dumps", "--symbol-dir",
                                      shared.path() + "/symbols", "--symbolizer",
                                      analyses ? kSymbolizer : "/nonexistent/llvm-symbolizer",
                                      "--uploads-per-minute", "1000"};
    };
    CollectorProcess dumpTaker(database.url(), arguments(database.journal() + "-dumps", one.dumpTakerAnalyses));
    CollectorProcess symbolTaker(database.url(), arguments(database.journal() + "-symbols", one.symbolTakerAnalyses));
    const std::vector<int> pages = {dumpTaker.adminPort(), symbolTaker.adminPort()};

    const std::string offsetGroup = UploadedGroup(dumpTaker.port(), Upload(DumpOf(kClang), "1", "3.1.0.1"));
    // Analysed once without symbols (the store is empty): it keeps its group by offset.
    ASSERT_TRUE(QueueEmpties(database.url()));
    for (const int admin : pages) EXPECT_TRUE(GetJson(admin, "/api/crashes/" + offsetGroup)["function"].is_null());

    std::string output;
    ASSERT_EQ(UploadSymbols(symbolTaker.adminPort(), kClang.folder, &output), 0) << output;
    for (const int admin : pages) {
      const nlohmann::json group = WaitForFunctionGroup(admin, "Depth3", 1);
      ASSERT_FALSE(group.is_null());
      const nlohmann::json top =
          GetJson(admin, "/api/crashes/" + group["signature_id"].get<std::string>())["crashes"].at(0)["stack"].at(0);
      EXPECT_EQ(top["function"], "Depth3") << top;
      EXPECT_EQ(top["line"], 3) << top;
      EXPECT_EQ(top["inlined_into"].size(), 3u) << top;
      for (const std::string& target : {"/api/crashes/" + offsetGroup, "/crashes/" + offsetGroup}) {
        int status = 0;
        GetText(admin, target, &status);
        EXPECT_EQ(status, 308) << target;
      }
    }
  }
}

// Two mingw releases whose DWARF the symbol store can only pair with the image through the image: one
// whose debug file objcopy stamped with another time than the stripped image (the debug link vouches
// for it), one without a debug link (the build id that the dump's module carries finds it). Both are
// put in the store by qora-symbols through the admin listener, the first before its dump and the
// second after, and both dumps are named.
TEST_P(CrashSymbolsTest, DumpsOfBuildsPairedByDebugLinkOrBuildIdAloneAreNamed) {
  if (!fs::exists(kSymbolizer)) GTEST_SKIP() << "llvm-symbolizer-16 is not installed";
  Start(Arguments());
  const auto uploadSymbols = [this](const Build& build) {
    std::string out;
    EXPECT_EQ(UploadSymbols(adminPort(), build.folder, &out), 0) << out;
    EXPECT_NE(out.find("2 stored, 0 already in the store, 0 failed"), std::string::npos) << out;
  };
  uploadSymbols(kStampsDiffer);
  UploadedGroup(port(), Upload(DumpOf(kStampsDiffer), "1", "3.2.0.1"));
  UploadedGroup(port(), Upload(DumpOf(kBuildIdOnly), "2", "3.2.0.2"));
  uploadSymbols(kBuildIdOnly);

  const nlohmann::json group = WaitForFunctionGroup(adminPort(), "Depth3", 2);
  ASSERT_FALSE(group.is_null());
  EXPECT_EQ(group["signature"], "sample.exe Depth3 0xC0000005");
  const std::string id = group["signature_id"];
  const nlohmann::json crashes = GetJson(adminPort(), "/api/crashes/" + id)["crashes"];
  ASSERT_EQ(crashes.size(), 2u);
  for (const nlohmann::json& crash : crashes) {
    const nlohmann::json& top = crash["stack"].at(0);
    EXPECT_EQ(top["function"], "Depth3") << crash;
    EXPECT_EQ(top["line"], 3) << crash;
    EXPECT_NE(top["file"].get<std::string>().find("crash_sample.c"), std::string::npos) << top;
    EXPECT_EQ(top["offset"], "0x100c");
  }
}

// A real dump of a mingw program three calls deep, and the program in the store: the worker unwinds
// it with the program's own unwind tables. The program has no debug information for its functions, so
// the dump keeps its group by offset.
TEST_P(CrashSymbolsTest, TheStoredImageUnwindsARealDumpToItsCallers) {
  const fs::path fixtures = fs::path(QORA_SOURCE_DIR) / "collector/tests/fixtures";
  {
    const std::string bytes = ReadAll(fixtures / "unwind_x64.exe");
    const symbols::MemoryBytes source(bytes.data(), bytes.size());
    const auto place = symbols::MakeStorePath("crash_child.exe", symbols::ReadPeImage(source).image.value().CodeId());
    ASSERT_TRUE(place);
    fs::create_directories((symbols() / place->Relative()).parent_path());
    fs::copy_file(fixtures / "unwind_x64.exe", symbols() / place->Relative());
  }
  Start(Arguments());
  const std::string id = UploadedGroup(port(), Upload(ReadAll(fixtures / "unwind_x64.dmp"), "1", "1.0.0.1"));

  // Each function's range in the program, from its symbol table (nm -n: the next symbol ends it).
  const std::vector<std::pair<uint64_t, uint64_t>> ranges = {
      {0x1530, 0x1630}, {0x1630, 0x1690}, {0x1690, 0x16e0}, {0x2940, 0x2a40}};
  const auto deadline = Clock::now() + std::chrono::seconds(60);
  nlohmann::json stack;
  while (Clock::now() < deadline) {
    stack = GetJson(adminPort(), "/api/crashes/" + id)["crashes"].at(0)["stack"];
    if (stack.size() > 1 && stack[1]["trust"] == "cfi") break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_GE(stack.size(), ranges.size()) << stack;
  for (size_t f = 0; f < ranges.size(); ++f) {
    EXPECT_EQ(stack[f]["module"], "crash_child.exe") << f;
    EXPECT_EQ(stack[f]["trust"], f == 0 ? "context" : "cfi") << f;
    const uint64_t offset = std::stoull(stack[f]["offset"].get<std::string>(), nullptr, 16);
    // A caller's offset is its return address: past the call, still inside the caller.
    EXPECT_GT(offset, ranges[f].first) << f;
    EXPECT_LT(offset, ranges[f].second) << f;
  }
  EXPECT_TRUE(GetJson(adminPort(), "/api/crashes/" + id)["function"].is_null());
}

// Each release's build crashes in Depth3 with its own file version, so that each dump first lands in
// an offset group of its own at upload; the worker moves it into the function group, and the state
// rule and the alerts apply there: the group resolved in 3.1.0.1 stays resolved for that release and
// an older one, and regresses once for a newer one, with one alert carrying what it was resolved in.
TEST_P(CrashSymbolsTest, AFunctionGroupResolvedInOneReleaseRegressesOnceForANewerOneAndNotForAnOlderOne) {
  if (!fs::exists("/usr/bin/llvm-symbolizer-16")) GTEST_SKIP() << "llvm-symbolizer-16 is not installed";
  FileBuild(symbols(), kClang);
  WebhookReceiver receiver;
  std::vector<std::string> arguments = Arguments();
  arguments.insert(arguments.end(), {"--alert-webhook", receiver.url()});
  Start(arguments);

  const std::string firstOffsetGroup = UploadedGroup(port(), Upload(DumpOf(kClang, {{3, 1, 0, 1}}), "1", "3.1.0.1"));
  const auto fresh = receiver.Of("new_group", 1);
  ASSERT_EQ(fresh.size(), 1u);
  const nlohmann::json group = WaitForFunctionGroup(adminPort(), "Depth3", 1);
  ASSERT_FALSE(group.is_null());
  const std::string id = group["signature_id"];
  EXPECT_NE(id, firstOffsetGroup);
  EXPECT_EQ(fresh[0].first["group_id"], id) << "the alert names the group the dump belongs in";
  EXPECT_EQ(fresh[0].first["function"], "Depth3");
  EXPECT_EQ(fresh[0].first["dumps"], 1);
  ASSERT_EQ(SetState(id, R"({"state": "resolved", "release": "3.1.0.1"})"), 200);

  // The fixed release itself and an older one: old clients keep crashing until they update.
  std::vector<std::string> offsetGroups = {firstOffsetGroup};
  offsetGroups.push_back(UploadedGroup(port(), Upload(DumpOf(kClang, {{3, 1, 0, 1}}), "2", "3.1.0.1")));
  offsetGroups.push_back(UploadedGroup(port(), Upload(DumpOf(kClang, {{3, 0, 9, 0}}), "3", "3.0.9")));
  ASSERT_FALSE(WaitForFunctionGroup(adminPort(), "Depth3", 3).is_null());
  EXPECT_EQ(GetJson(adminPort(), "/api/crashes/" + id)["state"], "resolved");

  // A newer release: its build's offset group is new, its crash is not.
  offsetGroups.push_back(UploadedGroup(port(), Upload(DumpOf(kClang, {{3, 1, 0, 2}}), "4", "3.1.0.2")));
  const auto regressions = receiver.Of("regression", 1);
  ASSERT_EQ(regressions.size(), 1u);
  const nlohmann::json& alert = regressions[0].first;
  EXPECT_EQ(alert["group_id"], id);
  EXPECT_EQ(alert["function"], "Depth3");
  EXPECT_EQ(alert["release"], "3.1.0.2");
  EXPECT_EQ(alert["resolved_in"], "3.1.0.1");
  EXPECT_EQ(alert["dumps"], 4);
  EXPECT_NE(alert["text"].get<std::string>().find("resolved in 3.1.0.1"), std::string::npos) << alert["text"];
  const nlohmann::json regressed = GetJson(adminPort(), "/api/crashes/" + id);
  EXPECT_EQ(regressed["state"], "unresolved");
  EXPECT_EQ(regressed["regressed_in"], "3.1.0.2");
  ASSERT_EQ(regressed["history"].size(), 2u) << regressed["history"];
  EXPECT_EQ(regressed["history"][0]["old_state"], "resolved");
  EXPECT_EQ(regressed["history"][0]["new_state"], "unresolved");
  EXPECT_EQ(regressed["history"][0]["release"], "3.1.0.2");
  EXPECT_EQ(regressed["history"][0]["cause"].get<std::string>().rfind("dump ", 0), 0u);
  EXPECT_EQ(regressed["history"][1]["cause"], "person");

  // The newer release crashing again finds the group open: nothing more to say.
  offsetGroups.push_back(UploadedGroup(port(), Upload(DumpOf(kClang, {{3, 1, 0, 2}}), "5", "3.1.0.2")));
  ASSERT_FALSE(WaitForFunctionGroup(adminPort(), "Depth3", 5).is_null());
  WaitForAlertsSent(2);
  EXPECT_EQ(receiver.Of("new_group", 0).size(), 1u) << "no alert for a build's passing offset group";
  EXPECT_EQ(receiver.Of("regression", 0).size(), 1u);
  EXPECT_EQ(GetJson(adminPort(), "/api/crashes")["groups"].size(), 1u);
  for (const std::string& offsetGroup : offsetGroups) {
    int status = 0;
    GetText(adminPort(), "/api/crashes/" + offsetGroup, &status);
    EXPECT_EQ(status, 308) << offsetGroup;
  }
}

// The newer build's symbols reach the store after its dump: the dump is decided in its offset group
// first (nothing better is known yet), and the analysis its symbols bring moves it into the resolved
// function group, which it reopens. What the team said about the offset group meanwhile stays readable
// in the group it merged into, which keeps its own state.
TEST_P(CrashSymbolsTest, SymbolsThatComeLaterMoveANewerReleasesDumpIntoItsResolvedGroupAsARegression) {
  if (!fs::exists("/usr/bin/llvm-symbolizer-16")) GTEST_SKIP() << "llvm-symbolizer-16 is not installed";
  FileBuild(symbols(), kClang);
  WebhookReceiver receiver;
  std::vector<std::string> arguments = Arguments();
  arguments.insert(arguments.end(), {"--alert-webhook", receiver.url()});
  Start(arguments);

  UploadedGroup(port(), Upload(DumpOf(kClang, {{3, 1, 0, 1}}), "1", "3.1.0.1"));
  const nlohmann::json group = WaitForFunctionGroup(adminPort(), "Depth3", 1);
  ASSERT_FALSE(group.is_null());
  const std::string id = group["signature_id"];
  ASSERT_EQ(SetState(id, R"({"state": "resolved", "release": "3.1.0.1"})"), 200);

  const std::string offsetGroup = UploadedGroup(port(), Upload(DumpOf(kMingw, {{3, 1, 0, 2}}), "2", "3.1.0.2"));
  const auto fresh = receiver.Of("new_group", 2);
  ASSERT_EQ(fresh.size(), 2u);
  EXPECT_EQ(fresh[1].first["group_id"], offsetGroup) << "without its symbols the dump is decided where it is";
  EXPECT_EQ(receiver.Of("regression", 0).size(), 0u);
  ASSERT_EQ(SetState(offsetGroup, R"({"state": "ignored"})"), 200);

  PutBuild(adminPort(), kMingw);
  const auto regressions = receiver.Of("regression", 1);
  ASSERT_EQ(regressions.size(), 1u);
  EXPECT_EQ(regressions[0].first["group_id"], id);
  EXPECT_EQ(regressions[0].first["release"], "3.1.0.2");
  EXPECT_EQ(regressions[0].first["resolved_in"], "3.1.0.1");
  EXPECT_EQ(regressions[0].first["dumps"], 2);

  const nlohmann::json merged = GetJson(adminPort(), "/api/crashes/" + id);
  EXPECT_EQ(merged["dumps"], 2);
  EXPECT_EQ(merged["state"], "unresolved");
  EXPECT_EQ(merged["regressed_in"], "3.1.0.2");
  // Newest first: the regression, the merge (the function group keeps its own state), the offset
  // group's own history, then the function group's.
  const nlohmann::json& history = merged["history"];
  ASSERT_EQ(history.size(), 4u) << history;
  EXPECT_EQ(history[0]["cause"].get<std::string>().rfind("dump ", 0), 0u) << history;
  EXPECT_EQ(history[1]["cause"], "merged " + offsetGroup);
  EXPECT_EQ(history[1]["old_state"], "resolved");
  EXPECT_EQ(history[1]["new_state"], "resolved");
  EXPECT_EQ(history[2]["cause"], "person");
  EXPECT_EQ(history[2]["new_state"], "ignored");
  EXPECT_EQ(history[3]["cause"], "person");
  EXPECT_EQ(history[3]["new_state"], "resolved");
  int status = 0;
  GetText(adminPort(), "/api/crashes/" + offsetGroup, &status);
  EXPECT_EQ(status, 308);
  WaitForAlertsSent(3);
  EXPECT_EQ(receiver.Of("new_group", 0).size(), 2u) << "the move makes no group new";
}

QORA_BOTH_DATABASES(CrashSymbolsTest);

// The facade in this process, on a real database and folders: a dump stored before its symbols is named
// once the store says they arrived. It is decided once, in its offset group, by the first analysis; the
// function group the move makes takes the state a team gave the offset group meanwhile.
class CrashServiceTest : public ::testing::TestWithParam<ScratchDatabase::Kind> {};

TEST_P(CrashServiceTest, ADumpStoredBeforeItsSymbolsIsNamedWhenTheyArrive) {
  if (!fs::exists("/usr/bin/llvm-symbolizer-16")) GTEST_SKIP() << "llvm-symbolizer-16 is not installed";
  if (GetParam() == ScratchDatabase::Kind::Postgres && !ScratchDatabase::PostgresAvailable()) {
    GTEST_SKIP() << "QORA_COLLECTOR_POSTGRES_URL names no PostgreSQL server";
  }
  ScratchDatabase database(GetParam());
  ScratchFolder folder;
  OpenStoreWriter(database.url());  // brings the schema up to date, as the collector does at start
  CrashServiceSettings settings;
  settings.databaseUrl = database.url();
  settings.dumpDir = folder.path() + "/dumps";
  settings.symbolDir = folder.path() + "/symbols";
  settings.poll = std::chrono::milliseconds(50);
  std::mutex decidedMutex;
  std::vector<DumpGroupEffect> decided;
  settings.decided = [&](const DumpGroupEffect& effect) {
    std::lock_guard<std::mutex> lock(decidedMutex);
    decided.push_back(effect);
  };
  CrashService service(settings);
  ASSERT_TRUE(service.analysing()) << service.notice();

  const std::string dump = DumpOf(kMingw);
  const CrashWriter::Stored stored = service.Store(CrashReceipt{1000, "127.0.0.1", "1", "", "Sample", "3.1.0.2", dump});
  const auto waitFor = [&](const std::function<bool(const std::vector<CrashGroup>&)>& done) {
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    while (Clock::now() < deadline) {
      if (done(service.reader().Groups(10))) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  };
  // Analysed without symbols: the offset group stays, with its stack.
  ASSERT_TRUE(waitFor([&](const std::vector<CrashGroup>&) {
    const CrashPage page = service.reader().CrashesOf(stored.analysis.signatureId, 10);
    return !page.crashes.empty() && !page.crashes[0].stack.empty();
  }));
  EXPECT_EQ(service.reader().Group(stored.analysis.signatureId)->function, "");
  EXPECT_FALSE(stored.group.decided) << "left to the worker";
  // The worker tells of its decision just after committing it.
  ASSERT_TRUE(waitFor([&](const std::vector<CrashGroup>&) {
    std::lock_guard<std::mutex> lock(decidedMutex);
    return !decided.empty();
  }));
  {
    std::lock_guard<std::mutex> lock(decidedMutex);
    ASSERT_EQ(decided.size(), 1u);
    EXPECT_EQ(decided[0].signatureId, stored.analysis.signatureId);
    EXPECT_TRUE(decided[0].newGroup);
    EXPECT_FALSE(decided[0].regressed);
    EXPECT_EQ(decided[0].dumps, 1);
  }
  // The team resolves the offset group before the symbols come.
  ASSERT_TRUE(service.writer().ChangeState(stored.analysis.signatureId,
                                           StateChange{GroupStateKind::Resolved, std::string("3.1.0.2")}, 2000));

  FileBuild(settings.symbolDir, kMingw);
  service.SymbolsArrived(ImageOf(kMingw).CodeId());
  ASSERT_TRUE(waitFor([](const std::vector<CrashGroup>& groups) {
    return groups.size() == 1 && groups[0].function == "Depth3" && groups[0].dumps == 1;
  }));
  const std::vector<CrashGroup> groups = service.reader().Groups(10);
  EXPECT_EQ(groups[0].releases.size(), 1u);
  EXPECT_EQ(groups[0].clients, 1);
  EXPECT_EQ(service.reader().MovedTo(stored.analysis.signatureId), groups[0].signatureId);
  // The group the move made holds what the team said, and the offset group's history with a note of
  // the merge, newest first.
  EXPECT_EQ(groups[0].state.kind, GroupStateKind::Resolved);
  EXPECT_EQ(groups[0].state.resolvedIn, "3.1.0.2");
  EXPECT_TRUE(groups[0].state.releaseNamed);
  const std::vector<GroupHistoryEntry> history = service.reader().History(groups[0].signatureId, 10);
  ASSERT_EQ(history.size(), 2u);
  EXPECT_EQ(history[0].cause, "merged " + stored.analysis.signatureId);
  EXPECT_EQ(history[0].oldState, "unresolved");
  EXPECT_EQ(history[0].newState, "resolved");
  EXPECT_EQ(history[0].release, "3.1.0.2");
  EXPECT_EQ(history[1].cause, "person");
  EXPECT_EQ(history[1].atMs, 2000);
  EXPECT_TRUE(service.reader().History(stored.analysis.signatureId, 10).empty());
  std::lock_guard<std::mutex> lock(decidedMutex);
  EXPECT_EQ(decided.size(), 1u) << "the move renames the group: nothing new to tell";
}

// The symbols arrive while the database cannot take the queueing of their dumps (another connection
// holds SQLite's write lock past the collector's busy timeout): the arrival neither fails nor is
// forgotten, and the worker queues the dumps once the lock is gone.
TEST(CrashServiceOutageTest, SymbolsThatArriveWhileTheDatabaseIsLockedStillReachTheirDumps) {
  if (!fs::exists("/usr/bin/llvm-symbolizer-16")) GTEST_SKIP() << "llvm-symbolizer-16 is not installed";
  ScratchDatabase database(ScratchDatabase::Kind::Sqlite);
  ScratchFolder folder;
  OpenStoreWriter(database.url());
  CrashServiceSettings settings;
  settings.databaseUrl = database.url();
  settings.dumpDir = folder.path() + "/dumps";
  settings.symbolDir = folder.path() + "/symbols";
  settings.poll = std::chrono::milliseconds(50);
  CrashService service(settings);
  ASSERT_TRUE(service.analysing()) << service.notice();
  const CrashWriter::Stored stored =
      service.Store(CrashReceipt{1000, "127.0.0.1", "1", "", "Sample", "3.1.0.2", DumpOf(kMingw)});
  const auto waitFor = [](const std::function<bool()>& done) {
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    while (Clock::now() < deadline) {
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  };
  ASSERT_TRUE(waitFor([&] {
    const CrashPage page = service.reader().CrashesOf(stored.analysis.signatureId, 10);
    return !page.crashes.empty() && !page.crashes[0].stack.empty();
  })) << "analysed once without symbols";

  sqlite3* lock = nullptr;
  ASSERT_EQ(sqlite3_open(database.sqlitePath().c_str(), &lock), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(lock, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
  FileBuild(settings.symbolDir, kMingw);
  EXPECT_NO_THROW(service.SymbolsArrived(ImageOf(kMingw).CodeId()));
  sqlite3_exec(lock, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(lock);

  EXPECT_TRUE(waitFor([&] {
    const std::vector<CrashGroup> groups = service.reader().Groups(10);
    return groups.size() == 1 && groups[0].function == "Depth3";
  })) << "the dump is named once the database takes its queueing";
}

INSTANTIATE_TEST_SUITE_P(Databases, CrashServiceTest,
                         ::testing::Values(ScratchDatabase::Kind::Sqlite, ScratchDatabase::Kind::Postgres),
                         [](const auto& kind) { return KindName(kind.param); });

}  // namespace
}  // namespace qora::collector::test
