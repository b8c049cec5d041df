// A dump written by the system's own dump writer (Wine's dbghelp), of a real program that crashed: see
// collector/tests/fixtures/README.md for how it was made.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include "crash/crash_signature.h"
#include "crash/minidump_reader.h"
#include "crash/stack_scan.h"

namespace qora::collector {
namespace {

const std::string kFixtures = QORA_COLLECTOR_FIXTURES;

std::string FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The maker's note: "key=value" lines, ended the Windows way.
std::map<std::string, std::string> Note(const std::string& path) {
  std::map<std::string, std::string> note;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const size_t equals = line.find('=');
    if (equals != std::string::npos) note[line.substr(0, equals)] = line.substr(equals + 1);
  }
  return note;
}

bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

class RealMinidumpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string bytes = FileBytes(kFixtures + "/access_violation_x64.dmp");
    ASSERT_GT(bytes.size(), 1000u);
    MinidumpReading reading = ReadMinidump(bytes);
    ASSERT_TRUE(reading.dump) << MinidumpErrorText(reading.error);
    dump_ = std::move(*reading.dump);
    note_ = Note(kFixtures + "/access_violation_x64.dmp.txt");
    ASSERT_TRUE(note_.count("thread_id") && note_.count("crash_function"));
  }

  Minidump dump_;
  std::map<std::string, std::string> note_;
};

TEST_F(RealMinidumpTest, NamesTheProgramAndTheSystemModules) {
  EXPECT_EQ(dump_.system.cpu, CpuArchitecture::X64);
  EXPECT_EQ(dump_.system.platformId, 2u);
  const MinidumpModule* program = nullptr;
  bool ntdll = false;
  for (const MinidumpModule& module : dump_.modules) {
    if (EndsWith(module.name, "\\crash_child.exe")) program = &module;
    ntdll = ntdll || EndsWith(module.name, "\\ntdll.dll");
  }
  ASSERT_NE(program, nullptr);
  EXPECT_TRUE(ntdll);
  ASSERT_TRUE(program->fileVersion);
  EXPECT_EQ(*program->fileVersion, (std::array<uint16_t, 4>{4, 2, 1, 907}));
}

TEST_F(RealMinidumpTest, HoldsTheAccessViolationInTheFunctionThatCrashed) {
  EXPECT_EQ(dump_.exception.code, 0xC0000005u);
  ASSERT_EQ(dump_.exception.parameters.size(), 2u);
  EXPECT_EQ(dump_.exception.parameters[0], 1u);  // a write
  EXPECT_EQ(dump_.exception.parameters[1], 0u);  // to address 0
  EXPECT_EQ(std::to_string(dump_.exception.threadId), note_["thread_id"]);
  EXPECT_EQ(dump_.crashingThread.id, dump_.exception.threadId);

  const uint64_t function = std::stoull(note_["crash_function"], nullptr, 16);
  EXPECT_GE(dump_.exception.address, function);
  EXPECT_LT(dump_.exception.address, function + 16);  // CrashHere is one store and a return
  const MinidumpModule* module = dump_.ModuleAt(dump_.exception.address);
  ASSERT_NE(module, nullptr);
  EXPECT_TRUE(EndsWith(module->name, "\\crash_child.exe"));
  EXPECT_EQ(dump_.crashingThread.instructionPointer, dump_.exception.address);

  EXPECT_EQ(SignCrash(dump_).text, "crash_child.exe 4.2.1.907 +0x1000 0xC0000005");
}

TEST_F(RealMinidumpTest, ScanFindsTheCallerRightAtTheStackPointer) {
  const CrashingThread& thread = dump_.crashingThread;
  EXPECT_EQ(thread.stackStart, thread.stackPointer);
  EXPECT_GE(thread.stack.size(), 64u);
  const std::vector<StackFrame> frames = ScanStack(dump_);
  ASSERT_GE(frames.size(), 2u);
  EXPECT_EQ(FrameText(dump_, frames[0]), "crash_child.exe+0x1000");
  // CrashHere has no frame of its own, so the return address into its caller is the first value on
  // the stack.
  EXPECT_EQ(frames[1].foundAt, thread.stackPointer);
  EXPECT_EQ(frames[1].module, frames[0].module);
}

}  // namespace
}  // namespace qora::collector
