// The symbol store on the real collector's admin listener: qora-symbols filling it, debuggers'
// requests reading it back, and what it refuses, all through real sockets and a real folder.
#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/wait.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <thread>

#include "support/collector_process.h"
#include "support/raw_client.h"
#include "support/scratch_folder.h"

namespace qora::collector::test {
namespace {

namespace fs = std::filesystem;

const std::string kFixtures = QORA_SYMBOL_FIXTURES;
const std::string kPairing = QORA_PAIRING_FIXTURES;  // tools/symbols/tests/fixtures
const std::string kClangImage = "sample.exe/6B25392D3000/sample.exe";
const std::string kClangPdb = "sample.pdb/35E29676E9CCD1B14C4C44205044422E1/sample.pdb";
const std::string kMingwImage = "sample.exe/6B25392E7000/sample.exe";
const std::string kMingwDebug = "sample.exe.debug/6B25392E7000/sample.exe.debug";
const std::string kPassword = "symbols-pass";
const std::string kAuthorization = "Authorization: Basic YWRtaW46c3ltYm9scy1wYXNz\r\n";  // admin:symbols-pass

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Every file and folder below `root` (folders with a '/' at the end), so that a test can say nothing
// was left or made. The collector may remove a folder while the walk is in it: the walk then starts
// again, a bounded number of times.
std::vector<std::string> Walk(const fs::path& root) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::vector<std::string> found;
    std::error_code error;
    for (fs::recursive_directory_iterator it(root, error), end; !error && it != end; it.increment(error)) {
      found.push_back(it->path().lexically_relative(root).string() + (it->is_directory(error) ? "/" : ""));
    }
    if (!error) {
      std::sort(found.begin(), found.end());
      return found;
    }
  }
  throw std::runtime_error("the folder kept changing under the walk: " + root.string());
}

std::vector<std::string> Entries(const fs::path& root) {
  std::vector<std::string> found = Walk(root);
  for (std::string& entry : found) {
    if (!entry.empty() && entry.back() == '/') entry.pop_back();
  }
  return found;
}

std::string Put(const std::string& path, const std::string& body, bool withPassword = true) {
  return "PUT " + path + " HTTP/1.1\r\nHost: x\r\n" + (withPassword ? kAuthorization : "") +
         "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

std::string Get(const std::string& method, const std::string& path, bool withPassword = true) {
  return method + " " + path + " HTTP/1.1\r\nHost: x\r\n" + (withPassword ? kAuthorization : "") + "\r\n";
}

std::string BodyOf(const std::string& answer) {
  const size_t end = answer.find("\r\n\r\n");
  return end == std::string::npos ? "" : answer.substr(end + 4);
}

std::string HeaderOf(const std::string& answer, const std::string& name) {
  const std::string head = answer.substr(0, answer.find("\r\n\r\n"));
  const size_t at = head.find("\r\n" + name + ": ");
  if (at == std::string::npos) return "";
  const size_t start = at + name.size() + 4;
  return head.substr(start, head.find("\r\n", start) - start);
}

class SymbolServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    store_ = folder_.path() + "/symbols";
    passwordFile_ = folder_.Write("password", kPassword + "\n");
  }
  void Start(std::vector<std::string> extra = {}) {
    extra.insert(extra.end(), {"--journal", folder_.path() + "/journal", "--dump-dir", folder_.path() + "/dumps",
                               "--symbol-dir", store_, "--admin-password-file", passwordFile_});
    collector_ = std::make_unique<CollectorProcess>("sqlite:" + folder_.path() + "/events.db", extra);
  }
  std::string Admin(const std::string& request) { return SendRaw(collector_->adminPort(), request, Ending::ReadAnswer); }
  int RunSymbols(const std::string& arguments, std::string* out) {
    const std::string command = std::string(QORA_SYMBOLS_BINARY) + " upload --collector http://127.0.0.1:" +
                                std::to_string(collector_->adminPort()) + " --password-file " + passwordFile_ + " " +
                                arguments + " 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    std::array<char, 4096> chunk;
    for (size_t got; (got = fread(chunk.data(), 1, chunk.size(), pipe)) > 0;) out->append(chunk.data(), got);
    const int status = pclose(pipe);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  ScratchFolder folder_;
  std::string store_;
  std::string passwordFile_;
  std::unique_ptr<CollectorProcess> collector_;
};

TEST_F(SymbolServiceTest, QoraSymbolsUploadsWhatIsMissingAndDebuggersGetTheBytesBack) {
  Start();
  std::string first;
  ASSERT_EQ(RunSymbols(kFixtures + "/clang " + kFixtures + "/mingw", &first), 0) << first;
  EXPECT_NE(first.find("4 stored, 0 already in the store, 0 failed"), std::string::npos) << first;
  std::string second;
  ASSERT_EQ(RunSymbols(kFixtures + "/clang " + kFixtures + "/mingw", &second), 0) << second;
  EXPECT_NE(second.find("0 stored, 4 already in the store, 0 failed"), std::string::npos) << second;

  const std::vector<std::pair<std::string, std::string>> files = {
      {kClangImage, kFixtures + "/clang/sample.exe"},
      {kClangPdb, kFixtures + "/clang/sample.pdb"},
      {kMingwImage, kFixtures + "/mingw/sample.exe"},
      {kMingwDebug, kFixtures + "/mingw/sample.exe.debug"},
  };
  for (const auto& [place, source] : files) {
    SCOPED_TRACE(place);
    const std::string bytes = ReadFile(source);
    const std::string got = Admin(Get("GET", "/symbols/" + place));
    EXPECT_EQ(StatusOf(got), 200);
    EXPECT_EQ(HeaderOf(got, "Content-Length"), std::to_string(bytes.size()));
    EXPECT_TRUE(BodyOf(got) == bytes);
    const std::string head = Admin(Get("HEAD", "/symbols/" + place));
    EXPECT_EQ(StatusOf(head), 200);
    EXPECT_EQ(HeaderOf(head, "Content-Length"), std::to_string(bytes.size()));
    EXPECT_EQ(BodyOf(head), "");
    // Debuggers ask in whatever case the binary gives.
    std::string upper = place;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(StatusOf(Admin(Get("HEAD", "/symbols/" + upper))), 200);
  }
  // What a debugger probes for before the file, which must be a plain 404 for it to go on.
  for (const char* probe : {"/symbols/index2.txt", "/symbols/sample.pd_/35E29676E9CCD1B14C4C44205044422E1/sample.pd_",
                                  "/symbols/sample.pdb/35E29676E9CCD1B14C4C44205044422E1/file.ptr",
                                  "/symbols/sample.pdb/35E29676E9CCD1B14C4C44205044422E2/sample.pdb"}) {
    EXPECT_EQ(StatusOf(Admin(Get("GET", probe))), 404) << probe;
  }
  // The public listener has no store.
  EXPECT_EQ(StatusOf(SendRaw(collector_->port(), Get("GET", "/symbols/" + kClangImage), Ending::ReadAnswer)), 404);
  EXPECT_EQ(StatusOf(SendRaw(collector_->port(), Put("/symbols/" + kClangImage, "MZ"), Ending::ReadAnswer)), 404);

  // The listing, a page at a time.
  std::vector<std::string> listed;
  std::string next = "/api/symbols?limit=3";
  for (int pages = 0; !next.empty() && pages < 10; ++pages) {
    const std::string page = Admin(Get("GET", next));
    ASSERT_EQ(StatusOf(page), 200) << page;
    for (const auto& item : nlohmann::json::parse(BodyOf(page))) {
      listed.push_back(item["file"].get<std::string>() + "/" + item["id"].get<std::string>());
      EXPECT_GT(item["size"].get<uint64_t>(), 0u);
      EXPECT_FALSE(item["uploaded_at"].get<std::string>().empty());
    }
    next = HeaderOf(page, "Next-Page");
  }
  EXPECT_EQ(listed, (std::vector<std::string>{"sample.exe.debug/6B25392E7000", "sample.exe/6B25392D3000",
                                              "sample.exe/6B25392E7000", "sample.pdb/35E29676E9CCD1B14C4C44205044422E1"}));
  EXPECT_EQ(StatusOf(Admin(Get("GET", "/api/symbols?limit=0"))), 400);
}

// A release stripped without SOURCE_DATE_EPOCH: objcopy gave the debug file a time stamp two seconds
// before the image's. The store takes it under the image's code id once the image that links it is
// there, and tells an uploader who sends it first to send the image.
TEST_F(SymbolServiceTest, ADebugFileOfAnotherTimeStampIsTakenOnceItsLinkingImageIsStored) {
  Start();
  const std::string image = ReadFile(kPairing + "/stamps-differ/sample.exe");
  const std::string debug = ReadFile(kPairing + "/stamps-differ/sample.exe.debug");
  const std::string imagePlace = "sample.exe/6B49D2CB7000/sample.exe";
  const std::string debugPlace = "sample.exe.debug/6B49D2CB7000/sample.exe.debug";
  const std::string early = Admin(Put("/symbols/" + debugPlace, debug));
  EXPECT_EQ(StatusOf(early), 400) << early;
  EXPECT_NE(BodyOf(early).find("upload the image first"), std::string::npos) << early;
  EXPECT_EQ(Entries(store_), std::vector<std::string>{});

  // The image from an earlier run, then qora-symbols with the release's folder: only the debug file goes.
  ASSERT_EQ(StatusOf(Admin(Put("/symbols/" + imagePlace, image))), 201);
  std::string out;
  ASSERT_EQ(RunSymbols(kPairing + "/stamps-differ", &out), 0) << out;
  EXPECT_NE(out.find("1 stored, 1 already in the store, 0 failed"), std::string::npos) << out;
  EXPECT_TRUE(BodyOf(Admin(Get("GET", "/symbols/" + debugPlace))) == debug);

  // Into an empty store, qora-symbols sends the image first and both are taken.
  collector_.reset();
  fs::remove_all(store_);
  Start();
  out.clear();
  ASSERT_EQ(RunSymbols(kPairing + "/stamps-differ", &out), 0) << out;
  EXPECT_NE(out.find("2 stored, 0 already in the store, 0 failed"), std::string::npos) << out;
  EXPECT_TRUE(BodyOf(Admin(Get("GET", "/symbols/" + imagePlace))) == image);
  EXPECT_TRUE(BodyOf(Admin(Get("GET", "/symbols/" + debugPlace))) == debug);
}

TEST_F(SymbolServiceTest, ReadersAndWritersWithoutThePasswordGet401) {
  Start();
  const std::string image = ReadFile(kFixtures + "/clang/sample.exe");
  ASSERT_EQ(StatusOf(Admin(Put("/symbols/" + kClangImage, image))), 201);
  for (const std::string& request :
       {Get("GET", "/symbols/" + kClangImage, false), Get("HEAD", "/symbols/" + kClangImage, false),
        Get("GET", "/api/symbols", false), Put("/symbols/" + kClangPdb, ReadFile(kFixtures + "/clang/sample.pdb"), false)}) {
    EXPECT_EQ(StatusOf(Admin(request)), 401) << request.substr(0, 60);
  }
  EXPECT_EQ(Entries(store_), (std::vector<std::string>{"sample.exe", "sample.exe/6B25392D3000",
                                                        "sample.exe/6B25392D3000/sample.exe"}));
}

TEST_F(SymbolServiceTest, PlacesOutsideTheLayoutAndWrongFilesTouchNothing) {
  Start({"--max-symbol-size", "65536"});
  const std::string image = ReadFile(kFixtures + "/clang/sample.exe");
  struct Case {
    std::string path;
    std::string body;
    std::vector<int> statuses;  // what the PUT may get; a GET gets 400 or 404
  };
  const std::vector<Case> cases = {
      {"/symbols/../sample.exe/6B25392D3000/sample.exe", image, {400, 404}},
      {"/symbols/sample.exe/6B25392D3000/..", image, {400, 404}},
      {"/symbols/sample.exe%2F6B25392D3000%2Fsample.exe", image, {400, 404}},
      {"/symbols/sample.exe/6B25392D3000/sub/sample.exe", image, {400, 404}},
      {"/symbols/sample.exe/6B25392D3000/other.exe", image, {400, 404}},
      {"/symbols/sam ple.exe/6B25392D3000/sam ple.exe", image, {400, 404}},
      {"/symbols/sample$.exe/6B25392D3000/sample$.exe", image, {400, 404}},
      {"/symbols/sample.exe/6B25392D/sample.exe", image, {400, 404}},
      {"/symbols/sample.exe/6B25392D3000XYZ/sample.exe", image, {400, 404}},
      {"/symbols/sample.exe/6B25392D3000/sample.exe?x=1", image, {400, 404}},
      {"/symbols/", image, {400, 404, 405}},
      // In the layout, but the bytes are not the file of that id.
      {"/symbols/sample.exe/6B25392D4000/sample.exe", image, {400}},
      {"/symbols/sample.pdb/35E29676E9CCD1B14C4C44205044422E2/sample.pdb", ReadFile(kFixtures + "/clang/sample.pdb"), {400}},
      {"/symbols/sample.exe/6B25392D3000/sample.exe", std::string(4096, 'x'), {400}},
      {"/symbols/sample.pdb/35E29676E9CCD1B14C4C44205044422E1/sample.pdb", image, {400}},
      {"/symbols/sample.exe/6B25392D3000/sample.exe", "", {400}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const int put = StatusOf(Admin(Put(c.path, c.body)));
    EXPECT_NE(std::find(c.statuses.begin(), c.statuses.end(), put), c.statuses.end()) << put;
    const int get = StatusOf(Admin(Get("GET", c.path)));
    EXPECT_TRUE(get == 400 || get == 404) << get;
    EXPECT_EQ(Entries(store_), std::vector<std::string>{});
  }
  // A declared length past --max-symbol-size is refused before a byte of the body is sent.
  const std::string tooLarge = "PUT /symbols/" + kClangPdb + " HTTP/1.1\r\n" + kAuthorization + "Content-Length: 65537\r\n\r\n";
  EXPECT_EQ(StatusOf(Admin(tooLarge)), 413);
  EXPECT_EQ(StatusOf(Admin("PUT /symbols/" + kClangImage + " HTTP/1.1\r\n" + kAuthorization + "\r\n")), 411);
  EXPECT_EQ(StatusOf(Admin("PUT /symbols/" + kClangImage + " HTTP/1.1\r\n" + kAuthorization +
                           "Transfer-Encoding: chunked\r\n\r\n0\r\n\r\n")), 411);
  EXPECT_EQ(StatusOf(Admin("POST /symbols/" + kClangImage + " HTTP/1.1\r\n" + kAuthorization + "Content-Length: 2\r\n\r\nMZ")), 405);
  EXPECT_EQ(Entries(store_), std::vector<std::string>{});
}

TEST_F(SymbolServiceTest, AStoredFileIsNeverReplaced) {
  Start();
  const std::string image = ReadFile(kFixtures + "/clang/sample.exe");
  ASSERT_EQ(StatusOf(Admin(Put("/symbols/" + kClangImage, image))), 201);
  std::string other = image;
  other[other.size() - 1] ^= 0x55;  // the same headers, other bytes
  EXPECT_EQ(StatusOf(Admin(Put("/symbols/" + kClangImage, other))), 409);
  EXPECT_EQ(StatusOf(Admin(Put("/symbols/SAMPLE.EXE/6b25392d3000/Sample.exe", other))), 409);
  EXPECT_TRUE(ReadFile(store_ + "/" + kClangImage) == image);
}

TEST_F(SymbolServiceTest, UploadsCutOffLeaveNothingAndOneTooManyAtOnceGets503) {
  Start();
  const std::string image = ReadFile(kFixtures + "/clang/sample.exe");
  // Four uploads under way, each with its head and part of its body sent: the most at once.
  const std::vector<std::string> places = {kClangImage, kMingwImage, "sample.exe/6B25392E8000/sample.exe",
                                           "sample.exe/6B253DD66000/sample.exe"};
  std::vector<HeldConnection> uploads;
  for (const std::string& place : places) {
    uploads.emplace_back(collector_->adminPort());
    const std::string start = "PUT /symbols/" + place + " HTTP/1.1\r\n" + kAuthorization +
                              "Content-Length: 1000000\r\n\r\n" + image;
    ASSERT_EQ(send(uploads.back().socket(), start.data(), start.size(), MSG_NOSIGNAL), static_cast<ssize_t>(start.size()));
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  auto settled = [&](size_t files) {
    while (std::chrono::steady_clock::now() < deadline) {
      size_t found = 0;
      for (const std::string& entry : Walk(store_)) found += entry.back() == '/' ? 0u : 1u;
      if (found == files) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  };
  ASSERT_TRUE(settled(4));  // each upload's temporary file
  const std::string fifth = Admin(Put("/symbols/" + kClangPdb, ReadFile(kFixtures + "/clang/sample.pdb")));
  EXPECT_EQ(StatusOf(fifth), 503) << fifth;
  // Senders gone before their whole body leave nothing behind, folders included.
  uploads.clear();
  ASSERT_TRUE(settled(0));
  while (!Entries(store_).empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(Entries(store_), std::vector<std::string>{});
  // And the places are free again.
  EXPECT_EQ(StatusOf(Admin(Put("/symbols/" + kClangPdb, ReadFile(kFixtures + "/clang/sample.pdb")))), 201);
}

// The free-space floor is asked with the declared length at the head: 503 before a byte of the body,
// whether the disk is under its floor already or the file would take it there.
TEST_F(SymbolServiceTest, UploadsThatTheDiskCannotTakeGet503FromTheirHead) {
  struct Case {
    std::string floor;
    uint64_t declared;
  };
  for (const Case& c : {Case{"1PiB", 4096}, Case{"0", uint64_t{1} << 40}}) {
    SCOPED_TRACE(c.floor);
    Start({"--min-free-space", c.floor, "--max-symbol-size", std::to_string(uint64_t{1} << 40),
           "--symbol-quota", std::to_string(uint64_t{1} << 41)});
    const std::string head = "PUT /symbols/" + kClangImage + " HTTP/1.1\r\n" + kAuthorization +
                             "Content-Length: " + std::to_string(c.declared) + "\r\n\r\n";
    const std::string answer = Admin(head);
    EXPECT_EQ(StatusOf(answer), 503) << answer;
    EXPECT_EQ(Entries(store_), std::vector<std::string>{});
    collector_.reset();
  }
}

TEST_F(SymbolServiceTest, EventsSentWhileALargeUploadStreamsAreAllStored) {
  Start();
  // A real image with 256 MiB of data after its sections, as an installer's payload would be: the same
  // code id, far more bytes than the collector could hold.
  constexpr size_t kPadding = size_t{256} << 20;
  const std::string image = ReadFile(kFixtures + "/clang/sample.exe");
  const uint64_t total = image.size() + kPadding;
  HeldConnection upload(collector_->adminPort());
  const std::string head = "PUT /symbols/" + kClangImage + " HTTP/1.1\r\n" + kAuthorization +
                           "Content-Length: " + std::to_string(total) + "\r\n\r\n";
  std::atomic<bool> sent{false};
  std::thread writer([&] {
    std::string piece = head + image;
    const std::string zeros(1 << 20, '\0');
    size_t left = kPadding;
    bool ok = true;
    while (ok) {
      for (size_t at = 0; ok && at < piece.size();) {
        const ssize_t put = send(upload.socket(), piece.data() + at, piece.size() - at, MSG_NOSIGNAL);
        ok = put > 0;
        if (ok) at += static_cast<size_t>(put);
      }
      if (left == 0) break;
      piece.assign(zeros, 0, std::min(left, zeros.size()));
      left -= piece.size();
    }
    sent = ok;
  });
  constexpr int kEvents = 300;
  for (int i = 0; i < kEvents; ++i) {
    SendRaw(collector_->port(), AgentRequest("42", std::to_string(1000 + i), "monitor_start"), Ending::ReadAnswer);
  }
  writer.join();
  ASSERT_TRUE(sent);
  std::string answer;
  char block[4096];
  for (ssize_t got; (got = recv(upload.socket(), block, sizeof block, 0)) > 0;) answer.append(block, static_cast<size_t>(got));
  EXPECT_EQ(StatusOf(answer), 201) << answer;
  EXPECT_EQ(fs::file_size(store_ + "/" + kClangImage), total);
  const std::string events = Admin(Get("GET", "/api/events?limit=1000&cid=42"));
  ASSERT_EQ(StatusOf(events), 200);
  EXPECT_EQ(nlohmann::json::parse(BodyOf(events)).size(), static_cast<size_t>(kEvents));
}

}  // namespace
}  // namespace qora::collector::test
