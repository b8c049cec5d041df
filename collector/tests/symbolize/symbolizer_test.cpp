// The symbolizer client with the real llvm-symbolizer on real builds filed in a symbol store on disk,
// and with small scripts in its place that die, hang or talk nonsense.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "common/symbols/byte_source.h"
#include "common/symbols/pe_reader.h"
#include "common/symbols/store_path.h"
#include "support/scratch_folder.h"
#include "symbolize/symbolizer.h"

namespace qora::collector {
namespace {

namespace fs = std::filesystem;
using test::ScratchFolder;
using Clock = std::chrono::steady_clock;

std::string ReadAll(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  EXPECT_TRUE(in) << file;
  return std::string(std::istreambuf_iterator<char>(in), {});
}

symbols::PeImage Image(const fs::path& file) {
  const std::string bytes = ReadAll(file);
  const symbols::MemoryBytes source(bytes.data(), bytes.size());
  auto reading = symbols::ReadPeImage(source);
  EXPECT_TRUE(reading.image) << file << ": " << reading.error;
  return reading.image.value_or(symbols::PeImage{});
}

// A build as a release leaves it: an image and its debug file, if any.
struct Build {
  std::string folder;  // under the fixtures
  std::string debugFile;
};

fs::path FixturePath(const std::string& relative) {
  const fs::path symbols = fs::path(QORA_SYMBOL_FIXTURES) / relative;
  return fs::exists(symbols) ? symbols : fs::path(QORA_SYMBOLIZE_FIXTURES) / relative;
}

// A symbol store on a scratch folder, filed as the collector's store files what it is given.
class Store {
 public:
  const std::string& root() const { return folder_.path(); }

  void File(const std::string& name, const std::string& id, const std::string& bytes) const {
    const auto place = symbols::MakeStorePath(name, id);
    ASSERT_TRUE(place) << name << " " << id;
    const fs::path file = fs::path(root()) / place->Relative();
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << bytes;
  }

  // Files a build's image, and its debug file unless told not to; gives the query for an offset in it.
  SymbolQuery Add(const Build& build, bool withDebugFile = true, const std::string& debugBytes = {}) const {
    const fs::path imageFile = FixturePath(build.folder + "/sample.exe");
    const symbols::PeImage image = Image(imageFile);
    File("sample.exe", image.CodeId(), ReadAll(imageFile));
    SymbolQuery query{"C:\\Program Files\\Sample\\sample.exe", image.CodeId(), "", "", 0, false};
    if (image.codeView && !image.codeView->pdbName.empty()) {
      query.debugFileName = image.codeView->pdbName;
      query.debugId = symbols::DebugId(image.codeView->guid, image.codeView->age);
    }
    if (withDebugFile && !build.debugFile.empty()) {
      const std::string bytes =
          debugBytes.empty() ? ReadAll(FixturePath(build.folder + "/" + build.debugFile)) : debugBytes;
      File(build.debugFile, query.debugId.empty() ? image.CodeId() : query.debugId, bytes);
    }
    return query;
  }

 private:
  ScratchFolder folder_;
};

const Build kClang{"clang-lines", "sample.pdb"};
const Build kClangPath{"clang-path", "Sample.pdb"};
const Build kMingw{"mingw", "sample.exe.debug"};
const Build kBuildId{"buildid", "sample.exe.debug"};
const Build kMingw32{"mingw32", "sample.exe.debug"};

SymbolQuery At(SymbolQuery query, uint64_t offset, bool isCaller) {
  query.offset = offset;
  query.isCaller = isCaller;
  return query;
}

bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

SymbolizerSettings Settings(const Store& store, const std::string& executable = kDefaultSymbolizer) {
  SymbolizerSettings settings;
  settings.executable = executable;
  settings.storeRoot = store.root();
  settings.requestDeadline = std::chrono::milliseconds(3000);
  settings.dumpBudget = std::chrono::milliseconds(8000);
  return settings;
}

struct Expected {
  const char* name;
  const Build* build;
  uint64_t offset;
  bool isCaller;
  const char* function;
  uint32_t line;
  std::vector<std::string> inlinedInto;
};

// The crash (a read through null in Depth3) and the three callers, at the offsets the dump gives: the
// crashing instruction, then return addresses (from each build's disassembly).
TEST(SymbolizerTest, NamesEachBuildsFramesWithFileAndLine) {
  Store store;
  const SymbolQuery clang = store.Add(kClang);
  const SymbolQuery clangPath = store.Add(kClangPath);
  const SymbolQuery mingw = store.Add(kMingw);
  const SymbolQuery buildId = store.Add(kBuildId);
  const SymbolQuery mingw32 = store.Add(kMingw32);
  const std::vector<Expected> table = {
      // clang -O1 inlines the three calls into Start: one address, the whole chain.
      {"clang crash", &kClang, 0x1030, false, "Depth3", 3, {"Depth2", "Depth1", "Start"}},
      {"clang Depth3 alone", &kClang, 0x1000, false, "Depth3", 3, {}},
      {"clang, PDB named by a Windows path", &kClangPath, 0x1013, true, "Depth2", 4, {}},
      {"mingw crash", &kMingw, 0x100c, false, "Depth3", 3, {}},
      {"mingw Depth2", &kMingw, 0x1028, true, "Depth2", 4, {}},
      {"mingw Depth1", &kMingw, 0x1049, true, "Depth1", 5, {}},
      {"mingw Start", &kMingw, 0x1064, true, "Start", 7, {}},
      {"build id crash", &kBuildId, 0x100c, false, "Depth3", 3, {}},
      {"build id Depth2", &kBuildId, 0x1028, true, "Depth2", 4, {}},
      {"mingw32 crash", &kMingw32, 0x1006, false, "Depth3", 3, {}},
      {"mingw32 Depth2", &kMingw32, 0x101b, true, "Depth2", 4, {}},
      {"mingw32 Depth1", &kMingw32, 0x1031, true, "Depth1", 5, {}},
      {"mingw32 Start", &kMingw32, 0x1048, true, "Start", 7, {}},
  };
  std::vector<SymbolQuery> queries;
  for (const Expected& row : table) {
    const SymbolQuery& module = row.build == &kClang       ? clang
                                : row.build == &kClangPath ? clangPath
                                : row.build == &kMingw     ? mingw
                                : row.build == &kBuildId ? buildId
                                                         : mingw32;
    queries.push_back(At(module, row.offset, row.isCaller));
  }
  Symbolizer symbolizer(Settings(store));
  ASSERT_TRUE(symbolizer.available());
  const std::vector<FrameAnswer> answers = symbolizer.Symbolize(queries);
  ASSERT_EQ(answers.size(), table.size());
  for (size_t i = 0; i < table.size(); ++i) {
    const Expected& row = table[i];
    ASSERT_EQ(answers[i].status, FrameStatus::kNamed) << row.name;
    const SymbolizedFrame& frame = *answers[i].frame;
    EXPECT_EQ(frame.function, row.function) << row.name;
    EXPECT_TRUE(EndsWith(frame.file, "crash_sample.c")) << row.name << ": " << frame.file;
    EXPECT_EQ(frame.line, row.line) << row.name;
    std::vector<std::string> inlined;
    for (const InlinedCall& call : frame.inlinedInto) inlined.push_back(call.function);
    EXPECT_EQ(inlined, row.inlinedInto) << row.name;
  }
  EXPECT_EQ(symbolizer.counters().childrenStarted, 1u);
  EXPECT_EQ(symbolizer.counters().childrenKilled, 0u);
}

// The symbol store's own clang fixture has a PDB of publics only (-gcodeview without -g): the
// debug information's names give nothing there, linkage names give the public symbols. For DWARF,
// linkage names come from the image's symbol table; both kinds name an ordinary caller alike.
TEST(SymbolizerTest, LinkageNamesNameAPdbOfPublicsOnly) {
  Store store;
  const SymbolQuery publicsOnly = store.Add(Build{"clang", "sample.pdb"});
  const SymbolQuery mingw = store.Add(kMingw);
  const std::vector<SymbolQuery> queries = {At(publicsOnly, 0x1030, false), At(mingw, 0x1028, true)};
  SymbolizerSettings settings = Settings(store);
  EXPECT_EQ(Symbolizer(settings).Symbolize(queries)[0].status, FrameStatus::kUnknown);
  settings.linkageNames = true;
  const auto answers = Symbolizer(settings).Symbolize(queries);
  ASSERT_EQ(answers[0].status, FrameStatus::kNamed);
  EXPECT_EQ(answers[0].frame->function, "Start");
  EXPECT_EQ(answers[0].frame->file, "");
  EXPECT_FALSE(answers[0].frame->line);
  ASSERT_EQ(answers[1].status, FrameStatus::kNamed);
  EXPECT_EQ(answers[1].frame->function, "Depth2");
  EXPECT_EQ(answers[1].frame->line, 4u);
}

TEST(SymbolizerTest, NamesAFrameOnceItsDebugFileArrives) {
  Store store;
  const SymbolQuery clang = store.Add(kClang, /*withDebugFile=*/false);
  const SymbolQuery mingw = store.Add(kMingw, /*withDebugFile=*/false);
  Symbolizer symbolizer(Settings(store));
  const std::vector<SymbolQuery> queries = {At(clang, 0x1000, false), At(mingw, 0x100c, false),
                                            At(SymbolQuery{"other.dll", "6B25392E7000", "", "", 0, false}, 0x10, false)};
  for (const FrameAnswer& answer : symbolizer.Symbolize(queries)) EXPECT_EQ(answer.status, FrameStatus::kNoSymbols);

  store.Add(kClang);
  store.Add(kMingw);
  const auto answers = symbolizer.Symbolize(queries);
  ASSERT_EQ(answers[0].status, FrameStatus::kNamed);
  EXPECT_EQ(answers[0].frame->function, "Depth3");
  ASSERT_EQ(answers[1].status, FrameStatus::kNamed);
  EXPECT_EQ(answers[1].frame->line, 3u);
  EXPECT_EQ(answers[2].status, FrameStatus::kNoSymbols);
}

// Past the bound on modules' folders all are removed and made again as asked for, and the child, whose
// cache names the removed paths, is replaced.
TEST(SymbolizerTest, KeepsNamingFramesPastTheBoundOnModuleFolders) {
  Store store;
  const SymbolQuery clang = store.Add(kClang);
  const SymbolQuery mingw = store.Add(kMingw);
  SymbolizerSettings settings = Settings(store);
  settings.maxModuleFolders = 1;
  Symbolizer symbolizer(settings);
  const auto answers =
      symbolizer.Symbolize({At(clang, 0x1000, false), At(mingw, 0x100c, false), At(clang, 0x1030, false)});
  for (const FrameAnswer& answer : answers) {
    ASSERT_EQ(answer.status, FrameStatus::kNamed);
    EXPECT_EQ(answer.frame->function, "Depth3");
  }
  EXPECT_EQ(symbolizer.counters().childrenStarted, 3u);
  EXPECT_EQ(symbolizer.counters().childrenKilled, 0u);
}

TEST(SymbolizerTest, LinksModulesInAFolderOfItsOwnThatItRemoves) {
  Store store;
  const SymbolQuery clang = store.Add(kClang);
  ScratchFolder work;
  const std::string kept = work.Write("kept", "the collector's");
  SymbolizerSettings settings = Settings(store);
  settings.workFolder = work.path();
  {
    Symbolizer symbolizer(settings);
    EXPECT_EQ(symbolizer.Symbolize({At(clang, 0x1000, false)})[0].status, FrameStatus::kNamed);
    size_t entries = 0;
    for (const auto& entry : fs::directory_iterator(work.path())) {
      ++entries;
      if (entry.path() != kept) {
        EXPECT_EQ(entry.path().filename().string().rfind("qora-symbolize-", 0), 0u);
      }
    }
    EXPECT_EQ(entries, 2u);
  }
  EXPECT_EQ(std::distance(fs::directory_iterator(work.path()), fs::directory_iterator()), 1);
  EXPECT_EQ(ReadAll(kept), "the collector's");
}

// Broken files in the store: no frame for their module, and the next module is named as ever.
TEST(SymbolizerTest, BrokenFilesInTheStoreHarmNothing) {
  const std::string pdb = ReadAll(FixturePath("clang-lines/sample.pdb"));
  const std::string debug = ReadAll(FixturePath("mingw/sample.exe.debug"));
  struct Broken {
    const char* name;
    Build build;
    std::string bytes;
  };
  const Broken cases[] = {
      {"truncated PDB", kClang, pdb.substr(0, pdb.size() / 2)},
      {"PDB of zeros", kClang, std::string(pdb.size(), '\0')},
      {"junk PDB", kClang, "Microsoft C/C++ MSF 7.00\r\n\x1a" "DS\0\0\0" + std::string(4000, '\x7f')},
      {"truncated debug file", kMingw, debug.substr(0, debug.size() / 3)},
      {"junk debug file", kMingw, std::string(5000, 'j')},
  };
  for (const Broken& broken : cases) {
    Store store;
    const SymbolQuery bad = store.Add(broken.build, true, broken.bytes);
    const SymbolQuery good = store.Add(kMingw32);
    Symbolizer symbolizer(Settings(store));
    const auto answers = symbolizer.Symbolize({At(bad, 0x1000, false), At(good, 0x1006, false)});
    EXPECT_NE(answers[0].status, FrameStatus::kNamed) << broken.name;
    ASSERT_EQ(answers[1].status, FrameStatus::kNamed) << broken.name;
    EXPECT_EQ(answers[1].frame->function, "Depth3") << broken.name;
  }

  // An image that is junk, or whose CodeView record is not the dump's module's, is not given to the
  // symbolizer at all.
  Store store;
  store.File("junk.exe", "6B25392E7000", std::string(3000, 'x'));
  SymbolQuery otherPdb = store.Add(kClang);
  otherPdb.debugId = "35E29676E9CCD1B14C4C44205044422E1";
  Symbolizer symbolizer(Settings(store));
  const auto answers = symbolizer.Symbolize(
      {SymbolQuery{"junk.exe", "6B25392E7000", "", "", 0x1000, false}, At(otherPdb, 0x1000, false)});
  EXPECT_EQ(answers[0].status, FrameStatus::kUnknown);
  EXPECT_EQ(answers[1].status, FrameStatus::kUnknown);
  EXPECT_EQ(symbolizer.counters().childrenStarted, 0u);
}

// A script in the symbolizer's place that misbehaves the first time it runs and is the real one after.
class FakeSymbolizer {
 public:
  explicit FakeSymbolizer(const std::string& misbehaviour, bool always = false) {
    const std::string marker = folder_.path() + "/ran";
    std::string script = "#!/bin/sh\n";
    if (!always) script += "if [ ! -e " + marker + " ]; then\n  : > " + marker + "\n";
    script += misbehaviour + "\n";
    if (!always) script += "fi\nexec " + std::string(kDefaultSymbolizer) + " \"$@\"\n";
    path_ = folder_.Write("fake-symbolizer", script);
    fs::permissions(path_, fs::perms::owner_all);
  }
  const std::string& path() const { return path_; }

 private:
  ScratchFolder folder_;
  std::string path_;
};

TEST(SymbolizerTest, ASymbolizerThatFailsCostsAtMostItsDeadlineAndIsReplaced) {
  struct Fault {
    const char* name;
    std::string script;
  };
  const Fault faults[] = {
      {"dies at once", "exit 3"},
      {"dies after reading", "read line; kill -SEGV $$"},
      {"hangs", "exec /bin/sleep 600"},
      {"hangs in a child of its own", "/bin/sleep 600; exit 0"},
      {"answers junk", "while read line; do echo 'Segmentation fault'; done"},
      {"answers another address", "read line; echo '{\"Address\":\"0x1\",\"Symbol\":[{\"FunctionName\":\"f\"}]}'"},
      // Both lines in one write, so that they arrive together.
      {"answers twice", "read line; printf '{\"Address\":\"0x1000\",\"Symbol\":[]}\\nextra\\n'; /bin/sleep 600"},
      {"answers past the line bound", "read line; /usr/bin/head -c 300000 /dev/zero | /usr/bin/tr '\\0' x; echo"},
      {"answers past the bound without a line end", "read line; exec /usr/bin/tr '\\0' x < /dev/zero"},
  };
  // Long enough for the real symbolizer that follows to start cold on a loaded machine.
  const auto deadline = std::chrono::milliseconds(3000);
  for (const Fault& fault : faults) {
    Store store;
    const SymbolQuery clang = store.Add(kClang);
    FakeSymbolizer fake(fault.script);
    SymbolizerSettings settings = Settings(store, fake.path());
    settings.requestDeadline = deadline;
    settings.maxAnswerLineBytes = 64 * 1024;
    Symbolizer symbolizer(settings);
    const Clock::time_point start = Clock::now();
    const auto failed = symbolizer.Symbolize({At(clang, 0x1000, false)});
    // The deadline, and a generous margin for a loaded machine to kill and reap the child.
    EXPECT_LT(Clock::now() - start, deadline + std::chrono::seconds(2)) << fault.name;
    EXPECT_EQ(failed[0].status, FrameStatus::kFailed) << fault.name;
    EXPECT_EQ(symbolizer.counters().childrenKilled, 1u) << fault.name;

    const auto named = symbolizer.Symbolize({At(clang, 0x1000, false)});
    ASSERT_EQ(named[0].status, FrameStatus::kNamed) << fault.name;
    EXPECT_EQ(named[0].frame->function, "Depth3") << fault.name;
  }
}

TEST(SymbolizerTest, OneDumpStaysWithinItsBudgetWhenEveryModuleHangs) {
  Store store;
  std::vector<SymbolQuery> queries;
  for (const Build* build : {&kClang, &kMingw, &kMingw32}) {
    const SymbolQuery module = store.Add(*build);
    for (uint64_t frame = 0; frame < 4; ++frame) queries.push_back(At(module, 0x1000 + 0x10 * frame, false));
  }
  FakeSymbolizer fake("exec /bin/sleep 600", /*always=*/true);
  SymbolizerSettings settings = Settings(store, fake.path());
  settings.requestDeadline = std::chrono::milliseconds(1000);
  settings.dumpBudget = std::chrono::milliseconds(1500);
  settings.firstBackOff = std::chrono::milliseconds(0);
  Symbolizer symbolizer(settings);
  const Clock::time_point start = Clock::now();
  const auto answers = symbolizer.Symbolize(queries);
  EXPECT_LT(Clock::now() - start, settings.dumpBudget + std::chrono::seconds(2));
  size_t failed = 0;
  for (const FrameAnswer& answer : answers) {
    EXPECT_NE(answer.status, FrameStatus::kNamed);
    failed += answer.status == FrameStatus::kFailed;
  }
  // One deadline for the first module, whose other frames are not asked about; the second module's
  // first frame is cut by the budget, and the rest are left.
  EXPECT_EQ(failed, 5u);
  EXPECT_EQ(answers.back().status, FrameStatus::kNotAsked);
  EXPECT_EQ(symbolizer.counters().childrenStarted, 2u);
}

TEST(SymbolizerTest, ASymbolizerThatAlwaysDiesIsStartedAgainOnlyAfterAPause) {
  Store store;
  const SymbolQuery clang = store.Add(kClang);
  FakeSymbolizer fake("exit 1", /*always=*/true);
  SymbolizerSettings settings = Settings(store, fake.path());
  settings.firstBackOff = std::chrono::seconds(60);
  Symbolizer symbolizer(settings);
  for (int dump = 0; dump < 20; ++dump) symbolizer.Symbolize({At(clang, 0x1000, false)});
  // One failure restarts at once; the second starts the pause, through which every frame is kNotAsked.
  EXPECT_EQ(symbolizer.counters().childrenStarted, 2u);
  EXPECT_EQ(symbolizer.Symbolize({At(clang, 0x1000, false)})[0].status, FrameStatus::kNotAsked);
}

// The child as the script in its place sees itself: its resource limits, its environment and the
// descriptors it was given, told back as the function's name.
TEST(SymbolizerTest, TheChildRunsLimitedWithNothingOfTheCollectorsButItsPipes) {
  Store store;
  const SymbolQuery clang = store.Add(kClang);
  const int inherited = 57;
  ASSERT_EQ(dup2(STDOUT_FILENO, inherited), inherited);  // without close-on-exec
  setenv("DEBUGINFOD_URLS", "http://debuginfod.invalid", 1);
  FakeSymbolizer fake(
      "read line; printf '{\"Address\":\"0x1000\",\"Symbol\":[{\"FunctionName\":\"%s\"}]}\\n' "
      "\"as=$(ulimit -v) cpu=$(ulimit -t) core=$(ulimit -c) urls=${DEBUGINFOD_URLS:-none} "
      "fd=$([ -e /proc/$$/fd/57 ] && echo open || echo closed)\"; exec /bin/sleep 600",
      /*always=*/true);
  SymbolizerSettings settings = Settings(store, fake.path());
  settings.limits.addressSpaceBytes = uint64_t{3} << 30;
  settings.limits.cpuSeconds = 42;
  Symbolizer symbolizer(settings);
  const auto answers = symbolizer.Symbolize({At(clang, 0x1000, false)});
  close(inherited);
  unsetenv("DEBUGINFOD_URLS");
  ASSERT_EQ(answers[0].status, FrameStatus::kNamed);
  EXPECT_EQ(answers[0].frame->function, "as=3145728 cpu=42 core=0 urls=none fd=closed");
}

TEST(SymbolizerTest, ASymbolizerThatCannotStartSaysWhyAndIsTriedAgainOnlyAfterAPause) {
  Store store;
  const SymbolQuery clang = store.Add(kClang);
  ScratchFolder folder;
  const std::string script = folder.Write("no-interpreter", "#!/nonexistent/interpreter\n");
  fs::permissions(script, fs::perms::owner_all);
  SymbolizerSettings settings = Settings(store, script);
  settings.firstBackOff = std::chrono::seconds(60);
  Symbolizer symbolizer(settings);
  ASSERT_TRUE(symbolizer.available());
  for (int dump = 0; dump < 5; ++dump) {
    EXPECT_EQ(symbolizer.Symbolize({At(clang, 0x1000, false)})[0].status, FrameStatus::kNotAsked);
  }
  EXPECT_EQ(symbolizer.counters().childrenStarted, 0u);
  EXPECT_NE(symbolizer.counters().lastStartError.find("No such file or directory"), std::string::npos)
      << symbolizer.counters().lastStartError;
}

TEST(SymbolizerTest, WithoutTheSymbolizerEveryFrameKeepsItsOffsetAndOneLineSaysWhy) {
  Store store;
  const SymbolQuery clang = store.Add(kClang);
  Symbolizer symbolizer(Settings(store, "/nonexistent/llvm-symbolizer-16"));
  EXPECT_FALSE(symbolizer.available());
  EXPECT_EQ(symbolizer.UnavailableNotice(),
            "crash frames keep their module and offset: no symbolizer at /nonexistent/llvm-symbolizer-16 "
            "(install Debian's llvm-16)");
  EXPECT_EQ(symbolizer.Symbolize({At(clang, 0x1000, false)})[0].status, FrameStatus::kNotAsked);
  EXPECT_TRUE(Symbolizer(Settings(store)).UnavailableNotice().empty());
}

}  // namespace
}  // namespace qora::collector
