// The x86 unwinder on real 32-bit programs' dumps: unwind_child_x86.c, built by mingw-w64's gcc with
// -O2 -g (no frame pointers), split into a stripped image and a debug file, and crashed under the 32-bit
// Wine three calls deep (see collector/tests/fixtures/README.md). One build keeps its call frame
// information in the image's .eh_frame, the other only in the debug file's .debug_frame; both are
// unwound with what the store would hold of them and checked against the program's symbol table.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "common/symbols/byte_source.h"
#include "common/symbols/pe_reader.h"
#include "common/symbols/symbol_ids.h"
#include "crash/crash_analysis.h"
#include "crash/minidump_reader.h"
#include "crash/pe_cfi_sections.h"
#include "crash/stack_unwind.h"
#include "service/store_binaries.h"

// A namespace of its own: the tests are built as one unity source, beside the x64 test's helpers.
namespace qora::collector::real_x86_unwind {
namespace {

const std::string kFixtures = QORA_COLLECTOR_FIXTURES;
constexpr uint64_t kImageBase = 0x400000;

std::string FixtureBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// "name=0xSTART-0xEND" lines: the functions as the program's symbol table placed them.
std::map<std::string, std::pair<uint64_t, uint64_t>> Functions(const std::string& path) {
  std::map<std::string, std::pair<uint64_t, uint64_t>> functions;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    const size_t equals = line.find('='), dash = line.find('-');
    if (equals == std::string::npos || dash == std::string::npos) continue;
    functions[line.substr(0, equals)] = {std::stoull(line.substr(equals + 1), nullptr, 16),
                                         std::stoull(line.substr(dash + 1), nullptr, 16)};
  }
  return functions;
}

struct Build {
  const char* name;
  bool cfiInImage;  // .eh_frame covers the program's own functions
};
void PrintTo(const Build& build, std::ostream* out) { *out << build.name; }

class RealX86UnwindTest : public ::testing::TestWithParam<Build> {
 protected:
  void SetUp() override {
    const std::string base = kFixtures + "/" + GetParam().name;
    dumpBytes_ = FixtureBytes(base + ".dmp");
    MinidumpReading reading = ReadMinidump(dumpBytes_);
    ASSERT_TRUE(reading.dump) << MinidumpErrorText(reading.error);
    dump_ = std::move(*reading.dump);
    ASSERT_EQ(dump_.system.cpu, CpuArchitecture::X86);
    image_ = FixtureBytes(base + ".exe");
    debugBytes_ = FixtureBytes(base + ".exe.debug");
    debugFile_ = ReadPeCfi(symbols::MemoryBytes(debugBytes_.data(), debugBytes_.size()), kMaxCfiSectionBytes);
    ASSERT_TRUE(debugFile_);
    functions_ = Functions(base + ".functions");
    ASSERT_EQ(functions_.size(), 5u);
    for (size_t i = 0; i < dump_.modules.size(); ++i) {
      if (dump_.modules[i].name.find("crash_child.exe") != std::string::npos) program_ = i;
    }
    ASSERT_LT(program_, dump_.modules.size());
    ASSERT_EQ(dump_.modules[program_].base, kImageBase);
  }

  ModuleBinaries Binaries(bool withImage, bool withDebugFile) const {
    ModuleBinaries binaries;
    if (withImage) {
      binaries.image = [this](size_t module) { return module == program_ ? std::string_view(image_) : std::string_view(); };
    }
    if (withDebugFile) binaries.debugFile = [this](size_t module) { return module == program_ ? &*debugFile_ : nullptr; };
    return binaries;
  }

  // The function that holds the frame's instruction: for a caller, the call before its return address.
  std::string FunctionOf(const UnwoundFrame& frame, bool first) const {
    if (frame.module != program_) return "(another module)";
    const uint64_t instruction = kImageBase + frame.offset - (first ? 0 : 1);
    for (const auto& [name, range] : functions_) {
      if (instruction >= range.first && instruction < range.second) return name;
    }
    return "(elsewhere in the program)";
  }

  // The first frames as "function trust".
  std::vector<std::string> Named(const std::vector<UnwoundFrame>& frames, size_t count) const {
    std::vector<std::string> named;
    for (size_t i = 0; i < frames.size() && i < count; ++i) {
      named.push_back(FunctionOf(frames[i], i == 0) + " " + std::string(FrameTrustName(frames[i].trust)));
    }
    return named;
  }

  std::string dumpBytes_;
  Minidump dump_;
  std::string image_;
  std::string debugBytes_;
  std::optional<PeCfi> debugFile_;
  std::map<std::string, std::pair<uint64_t, uint64_t>> functions_;
  size_t program_ = SIZE_MAX;
};

const std::vector<std::string> kByCfi = {"Inner context", "Middle cfi", "Outer cfi", "main cfi",
                                         "__tmainCRTStartup cfi"};

TEST_P(RealX86UnwindTest, UnwindsToTheCallersInOrderWithTheImageAndItsDebugFile) {
  const std::vector<UnwoundFrame> frames = UnwindStack(dump_, Binaries(true, true));
  EXPECT_EQ(Named(frames, kByCfi.size()), kByCfi);
  // Middle's ebp holds one of its values, not a frame: only the call frame information finds Outer.
  ASSERT_GT(frames.size(), kByCfi.size());
  for (size_t i = 1; i < kByCfi.size(); ++i) EXPECT_GT(frames[i].stackPointer, frames[i - 1].stackPointer);
  // The start-up code's row finds its caller in kernel32, whose frames (Wine's, built with frame
  // pointers) the chain follows to the thread's start: nothing is left to the scan.
  const UnwoundFrame& system = frames[kByCfi.size()];
  ASSERT_TRUE(system.module);
  EXPECT_NE(dump_.modules[*system.module].name.find("kernel32.dll"), std::string::npos);
  EXPECT_EQ(system.trust, FrameTrust::Cfi);
  for (const UnwoundFrame& frame : frames) EXPECT_NE(frame.trust, FrameTrust::Scan);
}

// An image whose time stamp is not the module's belongs to another build and is not used.
TEST_P(RealX86UnwindTest, AnImageOfAnotherBuildIsNotUsed) {
  const std::vector<UnwoundFrame> none = UnwindStack(dump_, {});
  std::string otherImage = image_;
  const size_t peAt = static_cast<size_t>(static_cast<uint8_t>(otherImage[0x3C]) | (static_cast<uint8_t>(otherImage[0x3D]) << 8));
  otherImage[peAt + 8] = static_cast<char>(otherImage[peAt + 8] ^ 1);
  ModuleBinaries binaries;
  binaries.image = [&](size_t module) { return module == program_ ? std::string_view(otherImage) : std::string_view(); };
  const std::vector<UnwoundFrame> frames = UnwindStack(dump_, binaries);
  ASSERT_EQ(frames.size(), none.size());
  for (size_t i = 0; i < frames.size(); ++i) {
    EXPECT_EQ(frames[i].address, none[i].address) << i;
    EXPECT_EQ(frames[i].trust, none[i].trust) << i;
  }
}

// objcopy stamps every file it writes with the time of its run: a debug file the store pairs with the
// image may carry another time stamp than the image, and is used all the same.
TEST_P(RealX86UnwindTest, ADebugFileStampedAnewIsUsed) {
  PeCfi stampedAnew = *debugFile_;
  stampedAnew.timeStamp += 1;
  ModuleBinaries binaries = Binaries(true, false);
  binaries.debugFile = [&](size_t module) { return module == program_ ? &stampedAnew : nullptr; };
  EXPECT_EQ(Named(UnwindStack(dump_, binaries), kByCfi.size()), kByCfi);
}

// A folder of the test's own, laid out as the symbol store lays out its files.
class StoreFolder {
 public:
  StoreFolder() {
    char pattern[] = "/tmp/qora-x86-store-XXXXXX";
    path_ = mkdtemp(pattern);
  }
  ~StoreFolder() {
    std::error_code error;
    std::filesystem::remove_all(path_, error);
  }
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path File(const std::string& name, const std::string& id) const {
    std::filesystem::create_directories(path_ / name / id);
    return path_ / name / id / name;
  }

 private:
  std::filesystem::path path_;
};

void WriteFile(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The store's files, found as the collector finds them: the image under its code id, and the debug
// file its debug link names under the same code id. A debug file grown to a gigabyte is read only for
// its call frame information.
TEST_P(RealX86UnwindTest, TheStoreGivesTheImageAndOnlyTheDebugFilesCallFrameInformation) {
  StoreFolder store;
  const MinidumpModule& module = dump_.modules[program_];
  WriteFile(store.File("crash_child.exe", module.codeId), image_);
  const std::string linkName = std::string(GetParam().name) + ".exe.debug";
  const std::filesystem::path debugPath = store.File(linkName, module.codeId);
  WriteFile(debugPath, debugBytes_);
  std::filesystem::resize_file(debugPath, uint64_t{1} << 30);  // sparse: nothing of it is on disk

  StoreBinaries binaries(store.path(), dump_);
  const PeCfi* debugFile = binaries.DebugFile(program_);
  ASSERT_NE(debugFile, nullptr);
  uint64_t bytes = 0;
  for (const PeCfiSection& section : debugFile->sections) bytes += section.bytes.size();
  EXPECT_LT(bytes, uint64_t{64} << 10);
  EXPECT_EQ(binaries.DebugFile(program_ == 0 ? 1 : 0), nullptr);  // a system module: nothing in the store

  EXPECT_EQ(Named(UnwindStack(dump_, binaries.Callback()), kByCfi.size()), kByCfi);
  EXPECT_EQ(AnalyzeCrashDump(dumpBytes_, binaries.Callback()).frames.size(),
            UnwindStack(dump_, binaries.Callback()).size());
}

// An image stripped without a debug link is paired with its debug file by its build id alone (the df
// build has one): the store files the debug file as "<image name>.debug" under the build id, which a
// dump's module carries as its debug id where the dump writer records it (Wine's 32-bit dbghelp does
// not: the image's own id is then taken).
TEST(RealX86UnwindStore, ADebugFileFoundByTheBuildIdAlone) {
  const std::string base = kFixtures + "/unwind_x86_df";
  MinidumpReading reading = ReadMinidump(FixtureBytes(base + ".dmp"));
  ASSERT_TRUE(reading.dump);
  Minidump& dump = *reading.dump;
  size_t program = SIZE_MAX;
  for (size_t i = 0; i < dump.modules.size(); ++i) {
    if (dump.modules[i].name.find("crash_child.exe") != std::string::npos) program = i;
  }
  ASSERT_LT(program, dump.modules.size());
  // The image as one stripped without --add-gnu-debuglink: the debug link's section renamed.
  std::string image = FixtureBytes(base + ".exe");
  const size_t link = image.find(".gnu_debuglink");
  ASSERT_NE(link, std::string::npos);
  image.replace(link, 14, ".gnu_debuglinx");
  const symbols::PeReading read = symbols::ReadPeImage(symbols::MemoryBytes(image.data(), image.size()));
  ASSERT_TRUE(read.image && read.image->codeView && !read.image->debugLink);
  const std::string buildId = symbols::DebugId(read.image->codeView->guid, read.image->codeView->age);

  StoreFolder store;
  WriteFile(store.File("crash_child.exe", dump.modules[program].codeId), image);
  WriteFile(store.File("crash_child.exe.debug", buildId), FixtureBytes(base + ".exe.debug"));
  for (const std::string& moduleId : {std::string(), buildId}) {
    SCOPED_TRACE("the module's debug id: " + moduleId);
    dump.modules[program].debugId = moduleId;
    StoreBinaries binaries(store.path(), dump);
    ASSERT_NE(binaries.DebugFile(program), nullptr);
    const std::vector<UnwoundFrame> frames = UnwindStack(dump, binaries.Callback());
    ASSERT_GE(frames.size(), 4u);
    for (size_t i = 1; i < 4; ++i) EXPECT_EQ(frames[i].trust, FrameTrust::Cfi) << i;
  }
  // A module that carries another id than the image's build id is not paired with it.
  dump.modules[program].debugId = std::string(32, '0') + "1";
  StoreBinaries binaries(store.path(), dump);
  EXPECT_EQ(binaries.DebugFile(program), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Builds, RealX86UnwindTest,
                         ::testing::Values(Build{"unwind_x86_eh", true}, Build{"unwind_x86_df", false}),
                         [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace qora::collector::real_x86_unwind
