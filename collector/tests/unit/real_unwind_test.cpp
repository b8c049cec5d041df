// The unwinder on a real program's dump: unwind_x64.exe, built by mingw-w64 and crashed under Wine
// three calls deep (see collector/tests/fixtures/README.md), unwound with the program's own .pdata.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "crash/crash_analysis.h"
#include "crash/hex_text.h"
#include "crash/minidump_reader.h"
#include "crash/pe_unwind_info.h"
#include "crash/stack_scan.h"
#include "crash/stack_unwind.h"

namespace qora::collector {
namespace {

const std::string kUnwindFixtures = QORA_COLLECTOR_FIXTURES;
constexpr uint64_t kImageBase = 0x140000000;

std::string FixtureBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// "name=0x..." lines: the program's functions as its symbol table placed them.
std::map<std::string, uint64_t> Functions(const std::string& path) {
  std::map<std::string, uint64_t> functions;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    const size_t equals = line.find('=');
    if (equals != std::string::npos) functions[line.substr(0, equals)] = std::stoull(line.substr(equals + 1), nullptr, 16);
  }
  return functions;
}

class RealUnwindTest : public ::testing::Test {
 protected:
  void SetUp() override {
    MinidumpReading reading = ReadMinidump(FixtureBytes(kUnwindFixtures + "/unwind_x64.dmp"));
    ASSERT_TRUE(reading.dump) << MinidumpErrorText(reading.error);
    dump_ = std::move(*reading.dump);
    binary_ = FixtureBytes(kUnwindFixtures + "/unwind_x64.exe");
    functions_ = Functions(kUnwindFixtures + "/unwind_x64.functions");
    ASSERT_EQ(functions_.size(), 4u);
    for (size_t i = 0; i < dump_.modules.size(); ++i) {
      if (dump_.modules[i].name.find("crash_child.exe") != std::string::npos) program_ = i;
    }
    ASSERT_LT(program_, dump_.modules.size());
    ASSERT_EQ(dump_.modules[program_].base, kImageBase);
  }

  ModuleBinaries Binaries() const {
    return {[this](size_t module) { return module == program_ ? std::string_view(binary_) : std::string_view(); }, {}};
  }

  Minidump dump_;
  std::string binary_;
  std::map<std::string, uint64_t> functions_;
  size_t program_ = SIZE_MAX;
};

TEST_F(RealUnwindTest, UnwindsToTheCallersInOrder) {
  const std::vector<UnwoundFrame> frames = UnwindStack(dump_, Binaries());
  const auto tables = PeUnwindTables::Read(binary_);
  ASSERT_TRUE(tables);
  ASSERT_GE(frames.size(), 4u);
  const std::vector<std::string> expected = {"Inner", "Middle", "Outer", "main"};
  for (size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(expected[i]);
    EXPECT_EQ(frames[i].trust, i == 0 ? FrameTrust::Context : FrameTrust::Cfi);
    ASSERT_EQ(frames[i].module, program_);
    // The function that holds the frame's instruction: for a caller, the call before its return address.
    const uint64_t instruction = i == 0 ? frames[i].offset : frames[i].offset - 1;
    const auto function = tables->FunctionAt(static_cast<uint32_t>(instruction));
    ASSERT_TRUE(function);
    EXPECT_EQ(kImageBase + function->begin, functions_[expected[i]]);
  }
  // The program's start-up code that called main is unwound too, before anything is scanned.
  EXPECT_EQ(frames[4].trust, FrameTrust::Cfi);
  EXPECT_EQ(frames[4].module, program_);
}

TEST_F(RealUnwindTest, WithoutTheBinaryTheWalkIsTheScan) {
  const std::vector<UnwoundFrame> walked = UnwindStack(dump_, {});
  const std::vector<StackFrame> scanned = ScanStack(dump_);
  // The scan alone stops at its own, smaller, limit.
  ASSERT_GE(walked.size(), scanned.size());
  for (size_t i = 0; i < scanned.size(); ++i) {
    EXPECT_EQ(walked[i].address, scanned[i].address);
    EXPECT_EQ(walked[i].trust, i == 0 ? FrameTrust::Context : FrameTrust::Scan);
  }
}

// What the collector keeps of the dump: the unwound frames with a binary, the scan's without one, in
// the same "module+0xoffset" form.
TEST_F(RealUnwindTest, TheAnalysisTakesItsFramesFromTheUnwinderWhenItHasTheBinary) {
  const std::string bytes = FixtureBytes(kUnwindFixtures + "/unwind_x64.dmp");
  const CrashAnalysis unwound = AnalyzeCrashDump(bytes, Binaries());
  ASSERT_GE(unwound.frames.size(), 4u);
  const auto at = [](uint64_t address) { return "crash_child.exe+0x" + HexText(address - kImageBase, HexCase::Lower); };
  const std::vector<UnwoundFrame> frames = UnwindStack(dump_, Binaries());
  EXPECT_EQ(std::vector<std::string>(unwound.frames.begin(), unwound.frames.begin() + 4),
            (std::vector<std::string>{at(frames[0].address), at(frames[1].address), at(frames[2].address),
                                      at(frames[3].address)}));
  EXPECT_EQ(unwound.frames.size(), frames.size());

  std::vector<std::string> scanned;
  for (const StackFrame& frame : ScanStack(dump_)) scanned.push_back(FrameText(dump_, frame));
  EXPECT_EQ(AnalyzeCrashDump(bytes).frames, scanned);
  EXPECT_EQ(AnalyzeCrashDump(bytes, Binaries()).signatureId, AnalyzeCrashDump(bytes).signatureId);
}

}  // namespace
}  // namespace qora::collector
