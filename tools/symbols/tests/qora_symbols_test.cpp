// The real qora-symbols program against a symbol server of the collector's layout, with real builds
// of both Windows toolchains (common/tests/fixtures/symbols).
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include "fake_symbol_server.h"

namespace qora::symbols_tool::test {
namespace {

namespace fs = std::filesystem;

const std::string kFixtures = QORA_SYMBOL_FIXTURES;
const std::string kPairing = QORA_PAIRING_FIXTURES;  // tools/symbols/tests/fixtures
const char* const kClangImage = "sample.exe/6B25392D3000/sample.exe";
const char* const kClangPdb = "sample.pdb/35E29676E9CCD1B14C4C44205044422E1/sample.pdb";
const char* const kMingwImage = "sample.exe/6B25392E7000/sample.exe";
const char* const kMingwDebug = "sample.exe.debug/6B25392E7000/sample.exe.debug";
const char* const kBuildIdImage = "sample.exe/6B25392E8000/sample.exe";
const char* const kBuildIdDebug = "sample.exe.debug/6B25392E8000/sample.exe.debug";
const char* const kMingw32Image = "sample.exe/6B253DD66000/sample.exe";
const char* const kMingw32Debug = "sample.exe.debug/6B253DD66000/sample.exe.debug";
const char* const kBuildIdOnlyImage = "sample.exe/6B49D2007000/sample.exe";
const char* const kBuildIdOnlyDebug = "sample.exe.debug/37848E1DC788B2608308BC7AEB73A35D1/sample.exe.debug";
const char* const kUnpairedImage = "sample.exe/6B49D2646000/sample.exe";
// The debug file's time stamp is two seconds before the image's: filed under the image's code id all the same.
const char* const kStampsDifferImage = "sample.exe/6B49D2CB7000/sample.exe";
const char* const kStampsDifferDebug = "sample.exe.debug/6B49D2CB7000/sample.exe.debug";

struct Ran {
  int exitCode;
  std::string out;
  std::string err;
};

std::string Quoted(const std::string& text) { return "'" + text + "'"; }

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class QoraSymbolsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char name[] = "/tmp/qora-symbols-test-XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    dir_ = name;
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Runs the program with the arguments (each already quoted as the shell needs).
  Ran Run(const std::string& arguments) const {
    const fs::path errors = dir_ / "stderr";
    FILE* pipe = popen((Quoted(QORA_SYMBOLS_PROGRAM) + " " + arguments + " 2>" + Quoted(errors)).c_str(), "r");
    std::string out;
    std::array<char, 4096> chunk;
    for (size_t got; (got = fread(chunk.data(), 1, chunk.size(), pipe)) > 0;) out.append(chunk.data(), got);
    const int status = pclose(pipe);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out, ReadFile(errors)};
  }

  Ran Upload(const FakeSymbolServer& server, const std::string& paths, const std::string& more = "") const {
    return Run("upload --collector " + server.Url() + " " + more + " " + paths);
  }

  // A folder of the test with copies of fixtures under names (and subfolders) of its choosing.
  std::string Folder(const std::string& name, std::initializer_list<std::pair<const char*, const char*>> files,
                     const std::string& fixtures = kFixtures) const {
    const fs::path folder = dir_ / name;
    fs::create_directories(folder);
    for (const auto& [fixture, as] : files) {
      fs::create_directories((folder / as).parent_path());
      fs::copy_file(fixtures + "/" + fixture, folder / as);
    }
    return Quoted(folder.string());
  }

  fs::path dir_;
};

// Each place asked for with HEAD before any PUT of it.
void ExpectHeadBeforePut(const std::vector<std::string>& requests) {
  for (size_t i = 0; i < requests.size(); ++i) {
    if (requests[i].rfind("PUT ", 0) != 0) continue;
    const std::string head = "HEAD " + requests[i].substr(4);
    EXPECT_NE(std::find(requests.begin(), requests.begin() + static_cast<std::ptrdiff_t>(i), head),
              requests.begin() + static_cast<std::ptrdiff_t>(i))
        << requests[i];
  }
}

std::set<std::string> Puts(const std::vector<std::string>& requests) {
  std::set<std::string> puts;
  for (const std::string& request : requests) {
    if (request.rfind("PUT ", 0) == 0) puts.insert(request.substr(4));
  }
  return puts;
}

TEST_F(QoraSymbolsTest, UploadsImagesWithTheirDebugFilesAndThenOnlyAsks) {
  FakeSymbolServer server;
  // The fixtures' folder as a release's output: four builds, and files that are no symbol files.
  const Ran first = Upload(server, Quoted(kFixtures));
  EXPECT_EQ(first.exitCode, 0) << first.err;
  EXPECT_EQ(first.out, "8 stored, 0 already in the store, 0 failed\n");
  const std::map<std::string, std::string> expected = {
      {kClangImage, ReadFile(kFixtures + "/clang/sample.exe")},
      {kClangPdb, ReadFile(kFixtures + "/clang/sample.pdb")},
      {kMingwImage, ReadFile(kFixtures + "/mingw/sample.exe")},
      {kMingwDebug, ReadFile(kFixtures + "/mingw/sample.exe.debug")},
      {kBuildIdImage, ReadFile(kFixtures + "/buildid/sample.exe")},
      {kBuildIdDebug, ReadFile(kFixtures + "/buildid/sample.exe.debug")},
      {kMingw32Image, ReadFile(kFixtures + "/mingw32/sample.exe")},
      {kMingw32Debug, ReadFile(kFixtures + "/mingw32/sample.exe.debug")},
  };
  EXPECT_EQ(server.Stored(), expected);
  ExpectHeadBeforePut(server.Requests());
  EXPECT_EQ(server.Requests().size(), 16u);

  // Again: every file is asked for and none is sent.
  const Ran second = Upload(server, Quoted(kFixtures));
  EXPECT_EQ(second.exitCode, 0) << second.err;
  EXPECT_EQ(second.out, "0 stored, 8 already in the store, 0 failed\n");
  EXPECT_EQ(server.Requests().size(), 24u);
  EXPECT_EQ(Puts(server.Requests()).size(), 8u);
}

TEST_F(QoraSymbolsTest, FindsThePdbBesideAnImageGivenByName) {
  FakeSymbolServer server;
  const Ran ran = Upload(server, Quoted(kFixtures + "/clang/sample.exe"));
  EXPECT_EQ(ran.exitCode, 0) << ran.err;
  EXPECT_EQ(Puts(server.Requests()), (std::set<std::string>{kClangImage, kClangPdb}));
}

TEST_F(QoraSymbolsTest, SendsThePassword) {
  FakeSymbolServer server("s3cret pass");
  std::ofstream(dir_ / "password") << "s3cret pass\n";
  const Ran without = Upload(server, Quoted(kFixtures + "/clang"));
  EXPECT_EQ(without.exitCode, 1);
  EXPECT_NE(without.err.find("sample.exe: asking for sample.exe/6B25392D3000/sample.exe: the collector answered 401 "
                             "(a wrong or missing --password-file)"),
            std::string::npos)
      << without.err;
  EXPECT_NE(without.err.find("sample.pdb: asking for"), std::string::npos) << without.err;
  EXPECT_TRUE(server.Stored().empty());

  FakeSymbolServer guarded("s3cret pass");
  const Ran with = Upload(guarded, Quoted(kFixtures + "/clang"), "--password-file " + Quoted((dir_ / "password").string()));
  EXPECT_EQ(with.exitCode, 0) << with.err;
  EXPECT_EQ(guarded.Stored().size(), 2u);
  EXPECT_TRUE(guarded.EveryRequestAuthorized());
}

TEST_F(QoraSymbolsTest, NamesEachFileThatFailedAndWhy) {
  const std::string dir = dir_.string();
  const std::string lonelyImage = Folder("lonely", {{"clang/sample.exe", "sample.exe"}});
  const std::string wrongDebugFile =
      Folder("wrong", {{"mingw/sample.exe", "sample.exe"}, {"buildid/sample.exe.debug", "sample.exe.debug"}});
  const std::string lonelyDebugFile = Folder("alone", {{"mingw/sample.exe.debug", "sample.exe.debug"}});
  Folder("text", {{"ids.txt", "notes.txt"}});
  fs::copy_file(kFixtures + "/mingw/sample.exe", dir_ / "bad name.exe");
  struct Case {
    std::string paths;
    std::string failure;
    std::set<std::string> puts;
    std::string out;
  };
  const Case cases[] = {
      {Quoted(kFixtures + "/clang"),
       kFixtures + "/clang/sample.pdb: storing " + kClangPdb +
           ": the collector answered 400: the PDB's GUID and age do not match the debug id",
       {kClangImage, kClangPdb}, "1 stored, 0 already in the store, 1 failed\n"},
      {lonelyImage, dir + "/lonely/sample.exe: its PDB sample.pdb is neither beside it nor among the files given",
       {kClangImage}, "1 stored, 0 already in the store, 1 failed\n"},
      {wrongDebugFile,
       dir + "/wrong/sample.exe.debug: does not belong to " + dir +
           "/wrong/sample.exe: its CRC-32 is 48808E7E, the image's debug link asks for 703EA173",
       {kMingwImage}, "1 stored, 0 already in the store, 1 failed\n"},
      {lonelyDebugFile,
       dir + "/alone/sample.exe.debug: a DWARF debug file goes with its image, and no image given names it by its "
             "debug link (it has no build id)",
       {}, "0 stored, 0 already in the store, 1 failed\n"},
      // (and its debug file is not beside it)
      {Quoted(dir + "/bad name.exe"), dir + "/bad name.exe: the name bad name.exe is outside the store's layout", {},
       "0 stored, 0 already in the store, 2 failed\n"},
      {Quoted(dir + "/text/notes.txt"),
       dir + "/text/notes.txt: not a PE image, PDB or DWARF debug file (not a PE file (no MZ header))", {},
       "0 stored, 0 already in the store, 1 failed\n"},
      {"/no/such/file", "/no/such/file: no such file or folder", {}, "0 stored, 0 already in the store, 1 failed\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.paths);
    FakeSymbolServer server;
    server.Refuse(kClangPdb, 400, "the PDB's GUID and age do not match the debug id\n");
    const Ran ran = Upload(server, c.paths);
    EXPECT_EQ(ran.exitCode, 1);
    EXPECT_EQ(ran.err.rfind("qora-symbols: " + c.failure, 0), 0u) << ran.err;
    EXPECT_EQ(Puts(server.Requests()), c.puts);
    EXPECT_EQ(ran.out, c.out);
  }
  // A folder without symbol files is nothing to do, and no failure.
  FakeSymbolServer server;
  const Ran quiet = Upload(server, Quoted(dir + "/text"));
  EXPECT_EQ(quiet.exitCode, 0) << quiet.err;
  EXPECT_EQ(quiet.out, "0 stored, 0 already in the store, 0 failed\n");
}

// An image's DWARF debug file is paired with it by the debug link that names it, or by the build id the
// two share (the linker's --build-id), or both; the files stored and the one failure of each way.
TEST_F(QoraSymbolsTest, PairsADebugFileByItsDebugLinkOrItsBuildId) {
  const std::string dir = dir_.string();
  const std::string buildIdOnlyImage = kPairing + "/buildid-only/sample.exe";
  const std::string buildIdOnlyDebug = kPairing + "/buildid-only/sample.exe.debug";
  const std::string bothImage = kFixtures + "/buildid/sample.exe";
  const std::string bothDebug = kFixtures + "/buildid/sample.exe.debug";
  const std::string renamed = Folder("renamed", {{"buildid-only/sample.exe", "release/sample.exe"},
                                                 {"buildid-only/sample.exe.debug", "debug/symbols.dbg"}},
                                     kPairing);
  Folder("layout", {{"buildid-only/sample.exe", "sample.exe"},
                    {"buildid-only/sample.exe.debug", ".build-id/37/848e1dc788b2608308bc7aeb73a35d.debug"}},
         kPairing);
  const std::string linkMissing = Folder("link-missing", {{"buildid/sample.exe", "release/sample.exe"},
                                                          {"buildid/sample.exe.debug", "debug/symbols.dbg"}});
  const std::string otherBuild = Folder("other", {{"buildid-only/sample.exe", "sample.exe"}}, kPairing);
  fs::copy_file(bothDebug, dir_ / "other/sample.exe.debug");
  const std::string linkedOther = Folder("linked", {{"buildid/sample.exe", "sample.exe"}});
  fs::copy_file(buildIdOnlyDebug, dir_ / "linked/sample.exe.debug");
  struct Case {
    const char* what;
    std::string paths;
    std::map<std::string, std::string> stored;  // place: the file whose bytes it holds
    std::string failure;                        // empty: none, exit code 0
  };
  const Case cases[] = {
      {"link only", Quoted(kFixtures + "/mingw"),
       {{kMingwImage, kFixtures + "/mingw/sample.exe"}, {kMingwDebug, kFixtures + "/mingw/sample.exe.debug"}}, ""},
      {"link only, the debug file of another time stamp than the image's", Quoted(kPairing + "/stamps-differ"),
       {{kStampsDifferImage, kPairing + "/stamps-differ/sample.exe"},
        {kStampsDifferDebug, kPairing + "/stamps-differ/sample.exe.debug"}},
       ""},
      {"build id only", Quoted(kPairing + "/buildid-only"),
       {{kBuildIdOnlyImage, buildIdOnlyImage}, {kBuildIdOnlyDebug, buildIdOnlyDebug}}, ""},
      {"build id only, the debug file under a name of its own in another folder", renamed,
       {{kBuildIdOnlyImage, buildIdOnlyImage}, {kBuildIdOnlyDebug, buildIdOnlyDebug}}, ""},
      {"build id only, the debug file in .build-id beside the image given by name", Quoted(dir + "/layout/sample.exe"),
       {{kBuildIdOnlyImage, buildIdOnlyImage}, {kBuildIdOnlyDebug, buildIdOnlyDebug}}, ""},
      {"both", Quoted(kFixtures + "/buildid"), {{kBuildIdImage, bothImage}, {kBuildIdDebug, bothDebug}}, ""},
      {"both, the link's name nowhere, the build id elsewhere", linkMissing,
       {{kBuildIdImage, bothImage}, {kBuildIdDebug, bothDebug}}, ""},
      {"neither", Quoted(kPairing + "/unpaired"), {{kUnpairedImage, kPairing + "/unpaired/sample.exe"}},
       kPairing + "/unpaired/sample.exe.debug: a DWARF debug file goes with its image, and no image given names it by "
                  "its debug link (it has no build id)"},
      {"a debug file of another build id beside an image without a link", otherBuild,
       {{kBuildIdOnlyImage, buildIdOnlyImage}},
       dir + "/other/sample.exe.debug: a DWARF debug file goes with its image, and no image given names it by its "
             "debug link or has its build id E23FDFA0C157B784D6A0AD71DFC98BB91"},
      {"the linked debug file of another build id", linkedOther, {{kBuildIdImage, bothImage}},
       dir + "/linked/sample.exe.debug: does not belong to " + dir +
           "/linked/sample.exe: its build id is 37848E1DC788B2608308BC7AEB73A35D1, the image's is "
           "E23FDFA0C157B784D6A0AD71DFC98BB91"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeSymbolServer server;
    const Ran ran = Upload(server, c.paths);
    std::map<std::string, std::string> expected;
    for (const auto& [place, file] : c.stored) expected[place] = ReadFile(file);
    EXPECT_EQ(server.Stored(), expected);
    if (c.failure.empty()) {
      EXPECT_EQ(ran.exitCode, 0) << ran.err;
      EXPECT_EQ(ran.err, "");
    } else {
      EXPECT_EQ(ran.exitCode, 1);
      EXPECT_EQ(ran.err, "qora-symbols: " + c.failure + "\n");
    }
  }
}

// The store takes a debug file of another time stamp than its image's only once the image is there,
// since the image's debug link is what vouches for it: each image goes first, and its debug file goes
// when the image was stored by an earlier run.
TEST_F(QoraSymbolsTest, UploadsAnImageBeforeItsDebugFiles) {
  FakeSymbolServer server;
  const Ran both = Upload(server, Quoted(kPairing + "/stamps-differ") + " " + Quoted(kFixtures + "/mingw") + " " +
                                      Quoted(kFixtures + "/buildid"));
  EXPECT_EQ(both.exitCode, 0) << both.err;
  const std::vector<std::string> requests = server.Requests();
  const std::pair<const char*, const char*> pairs[] = {
      {kStampsDifferImage, kStampsDifferDebug}, {kMingwImage, kMingwDebug}, {kBuildIdImage, kBuildIdDebug}};
  for (const auto& [image, debug] : pairs) {
    const auto imagePut = std::find(requests.begin(), requests.end(), std::string("PUT ") + image);
    const auto debugHead = std::find(requests.begin(), requests.end(), std::string("HEAD ") + debug);
    EXPECT_LT(imagePut, debugHead) << image;
  }

  // An earlier run stored the image alone (its debug file was not at hand): the debug file goes now.
  FakeSymbolServer later;
  const std::string imageAlone = Folder("alone", {{"stamps-differ/sample.exe", "sample.exe"}}, kPairing);
  EXPECT_EQ(Upload(later, imageAlone).exitCode, 1);
  EXPECT_EQ(Puts(later.Requests()), std::set<std::string>{kStampsDifferImage});
  const Ran rest = Upload(later, Quoted(kPairing + "/stamps-differ"));
  EXPECT_EQ(rest.exitCode, 0) << rest.err;
  EXPECT_EQ(rest.out, "1 stored, 1 already in the store, 0 failed\n");
  EXPECT_EQ(later.Stored().at(kStampsDifferDebug), ReadFile(kPairing + "/stamps-differ/sample.exe.debug"));
}

TEST_F(QoraSymbolsTest, AnUnreachableCollectorFailsEachFile) {
  int port = 0;
  {
    FakeSymbolServer gone;  // a port that was free a moment ago and is closed now
    port = std::stoi(gone.Url().substr(gone.Url().rfind(':') + 1));
  }
  const Ran ran = Run("upload --collector http://127.0.0.1:" + std::to_string(port) + " " + Quoted(kFixtures + "/clang"));
  EXPECT_EQ(ran.exitCode, 1);
  EXPECT_NE(ran.err.find("sample.exe: asking for " + std::string(kClangImage) + ": no answer from the collector: "),
            std::string::npos)
      << ran.err;
}

TEST_F(QoraSymbolsTest, ProgressLineOnlyOnATerminal) {
  FakeSymbolServer server;
  const Ran piped = Upload(server, Quoted(kFixtures + "/clang"));
  EXPECT_EQ(piped.err, "") << "no progress when standard error is not a terminal";
  // script(1) gives the program a terminal and copies what it writes there.
  FakeSymbolServer again;
  const std::string command = Quoted(QORA_SYMBOLS_PROGRAM) + " upload --collector " + again.Url() + " " + kFixtures + "/clang";
  FILE* pipe = popen(("script -qec \"" + command + "\" /dev/null").c_str(), "r");
  std::string out;
  std::array<char, 4096> chunk;
  for (size_t got; (got = fread(chunk.data(), 1, chunk.size(), pipe)) > 0;) out.append(chunk.data(), got);
  EXPECT_EQ(pclose(pipe), 0);
  EXPECT_NE(out.find("uploading: 2/2 files, 62.0 KiB of 62.0 KiB"), std::string::npos) << out;
  EXPECT_NE(out.find("2 stored, 0 already in the store, 0 failed"), std::string::npos) << out;
}

TEST_F(QoraSymbolsTest, BadUsageExitsWithTwo) {
  const std::string usages[] = {"",
                                "frobnicate",
                                "upload",
                                "upload " + Quoted(kFixtures),
                                "upload --collector http://127.0.0.1:1",
                                "upload --collector http://127.0.0.1:1 --password-file /no/such/file .",
                                "id",
                                "id --bogus x"};
  for (const std::string& usage : usages) EXPECT_EQ(Run(usage).exitCode, 2) << usage;
}

TEST_F(QoraSymbolsTest, IdPrintsKindsAndIds) {
  const Ran ran = Run("id " + Quoted(kFixtures + "/clang/sample.exe") + " " + Quoted(kFixtures + "/clang/sample.pdb") +
                      " " + Quoted(kFixtures + "/mingw"));
  EXPECT_EQ(ran.exitCode, 0) << ran.err;
  EXPECT_EQ(ran.out,
            kFixtures + "/clang/sample.exe: pe-image code-id=6B25392D3000 debug-id=35E29676E9CCD1B14C4C44205044422E1 "
                        "pdb=sample.pdb\n" +
                kFixtures + "/clang/sample.pdb: pdb debug-id=35E29676E9CCD1B14C4C44205044422E1\n" + kFixtures +
                "/mingw/sample.exe: pe-image code-id=6B25392E7000 debug-link=sample.exe.debug "
                "debug-link-crc32=703EA173\n" +
                kFixtures + "/mingw/sample.exe.debug: dwarf-debug-file time-stamp=6B25392E dwarf\n");
  const Ran junk = Run("id " + Quoted(kFixtures + "/ids.txt"));
  EXPECT_EQ(junk.exitCode, 1);
  EXPECT_EQ(junk.err, "qora-symbols: " + kFixtures + "/ids.txt: not a PE file (no MZ header)\n");
}

}  // namespace
}  // namespace qora::symbols_tool::test
