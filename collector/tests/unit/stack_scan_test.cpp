#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "crash/minidump_reader.h"
#include "crash/stack_scan.h"
#include "minidump_builder.h"

namespace qora::collector {
namespace {

std::vector<std::string> Texts(const Minidump& dump, const std::vector<StackFrame>& frames) {
  std::vector<std::string> texts;
  for (const StackFrame& frame : frames) texts.push_back(FrameText(dump, frame));
  return texts;
}

// Two modules and a crashing thread whose stack is given by hand.
Minidump DumpWithStack(CpuArchitecture cpu, uint64_t stackStart, std::vector<uint8_t> stack, uint64_t ip = 0x401000) {
  Minidump dump;
  dump.system.cpu = cpu;
  MinidumpModule program;
  program.base = 0x400000;
  program.size = 0x10000;
  program.name = "C:\\QORA\\QORAClient.exe";
  MinidumpModule library;
  library.base = 0x10000000;
  library.size = 0x1000;
  library.name = "C:\\QORA\\lib.dll";
  dump.modules = {library, program};  // not in address order
  dump.crashingThread.instructionPointer = ip;
  dump.crashingThread.stackStart = stackStart;
  dump.crashingThread.stack = std::move(stack);
  return dump;
}

class TypicalScanTest : public ::testing::TestWithParam<CpuArchitecture> {};

TEST_P(TypicalScanTest, ShowsTheInstructionPointerThenReturnAddressesAboveTheStackPointer) {
  const CpuArchitecture cpu = GetParam();
  const MinidumpReading reading = ReadMinidump(test::BuildMinidump(test::TypicalCrash(cpu)).view());
  ASSERT_TRUE(reading.dump) << MinidumpErrorText(reading.error);
  const Minidump& dump = *reading.dump;
  const std::vector<StackFrame> frames = ScanStack(dump);
  EXPECT_EQ(Texts(dump, frames), (std::vector<std::string>{"QORAClient.exe+0x1a2b", "QORAClient.exe+0x2000",
                                                           "kernel32.dll+0x12345", "ntdll.dll+0x34567"}));
  const uint64_t sp = dump.crashingThread.stackPointer;
  const uint64_t pointer = PointerSize(cpu);
  EXPECT_FALSE(frames[0].foundAt);
  EXPECT_EQ(frames[1].foundAt, sp + pointer);
  EXPECT_EQ(frames[2].foundAt, sp + 2 * pointer);
  EXPECT_EQ(frames[3].foundAt, sp + 4 * pointer);
  EXPECT_EQ(frames[2].module, 2u);
}

INSTANTIATE_TEST_SUITE_P(Architectures, TypicalScanTest, ::testing::Values(CpuArchitecture::X86, CpuArchitecture::X64),
                         [](const auto& row) { return row.param == CpuArchitecture::X86 ? "X86" : "X64"; });

TEST(StackScan, FirstFrameIsTheInstructionPointerEvenInNoModule) {
  const Minidump dump = DumpWithStack(CpuArchitecture::X64, 0x9000, test::StackOfPointers(CpuArchitecture::X64, {0x400010}),
                                      0xDEAD0000);
  const std::vector<StackFrame> frames = ScanStack(dump);
  EXPECT_EQ(Texts(dump, frames), (std::vector<std::string>{"0xdead0000", "QORAClient.exe+0x10"}));
  EXPECT_FALSE(frames[0].module);
}

TEST(StackScan, StopsAtTheFrameLimit) {
  const Minidump dump =
      DumpWithStack(CpuArchitecture::X86, 0x9000, test::StackOfPointers(CpuArchitecture::X86, std::vector<uint64_t>(100, 0x400020)));
  const std::vector<StackFrame> frames = ScanStack(dump);
  ASSERT_EQ(frames.size(), kMaxScanFrames);
  EXPECT_EQ(frames.back().foundAt, 0x9000u + 4 * (kMaxScanFrames - 2));
}

TEST(StackScan, ReadsPointerSizedValuesAtAlignedAddresses) {
  // The stack starts three bytes before an 8-byte boundary: the first slot is at 0x9008.
  std::vector<uint8_t> stack = {0x10, 0x00, 0x40};  // 0x400010 split across the boundary: not a slot
  const std::vector<uint8_t> slots = test::StackOfPointers(CpuArchitecture::X64, {0x10000010, 0x0000000100400000});
  stack.insert(stack.end(), slots.begin(), slots.end());
  stack.insert(stack.end(), {0x20, 0x00, 0x40, 0x00});  // half a slot at the end
  const Minidump dump = DumpWithStack(CpuArchitecture::X64, 0x9005, stack);
  const std::vector<StackFrame> frames = ScanStack(dump);
  // 0x100400000 would be the program if only four bytes were read; an x64 scan reads eight.
  EXPECT_EQ(Texts(dump, frames), (std::vector<std::string>{"QORAClient.exe+0x1000", "lib.dll+0x10"}));
  EXPECT_EQ(frames[1].foundAt, 0x9008u);

  // An x86 scan reads four bytes, so the same high half is a separate slot.
  const Minidump x86 = DumpWithStack(CpuArchitecture::X86, 0x9000,
                                     test::StackOfPointers(CpuArchitecture::X86, {0x00400000, 0x1, 0x10000FFF, 0x10001000}));
  EXPECT_EQ(Texts(x86, ScanStack(x86)),
            (std::vector<std::string>{"QORAClient.exe+0x1000", "QORAClient.exe+0x0", "lib.dll+0xfff"}));
}

TEST(StackScan, AnEmptyStackGivesOnlyTheInstructionPointer) {
  const Minidump dump = DumpWithStack(CpuArchitecture::X64, 0x9000, {});
  EXPECT_EQ(Texts(dump, ScanStack(dump)), std::vector<std::string>{"QORAClient.exe+0x1000"});
}

}  // namespace
}  // namespace qora::collector
