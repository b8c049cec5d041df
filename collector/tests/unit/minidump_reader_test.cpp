#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "crash/minidump_reader.h"
#include "crash/stack_scan.h"
#include "crash/utf16_text.h"
#include "events/utf8_text.h"
#include "minidump_builder.h"

namespace qora::collector {
namespace {

using test::BuildMinidump;
using test::BuiltDump;
using test::DumpPlan;
using test::TypicalCrash;

MinidumpReading Read(const BuiltDump& dump) { return ReadMinidump(dump.bytes.data(), dump.bytes.size()); }

class GoodDumpTest : public ::testing::TestWithParam<CpuArchitecture> {};

TEST_P(GoodDumpTest, GivesBackWhatWasWritten) {
  const CpuArchitecture cpu = GetParam();
  const bool x86 = cpu == CpuArchitecture::X86;
  const uint64_t program = x86 ? 0x00400000 : 0x140000000;
  const MinidumpReading reading = Read(BuildMinidump(TypicalCrash(cpu)));
  ASSERT_TRUE(reading.dump) << MinidumpErrorText(reading.error);
  const Minidump& dump = *reading.dump;

  EXPECT_EQ(dump.header.version & 0xFFFF, 0xA793u);
  ASSERT_EQ(dump.header.streams.size(), 4u);
  EXPECT_EQ(dump.header.streams[0].type, 7u);
  EXPECT_EQ(dump.system.cpu, cpu);
  EXPECT_EQ(dump.system.majorVersion, 10u);
  EXPECT_EQ(dump.system.minorVersion, 0u);
  EXPECT_EQ(dump.system.buildNumber, 19045u);
  EXPECT_EQ(dump.system.platformId, 2u);

  ASSERT_EQ(dump.modules.size(), 3u);
  const MinidumpModule& client = dump.modules[0];
  EXPECT_EQ(client.name, "C:\\Program Files\\QORA\\QORAClient.exe");
  EXPECT_EQ(client.base, program);
  EXPECT_EQ(client.size, 0x50000u);
  EXPECT_EQ(client.timeStamp, 0x65A1B2C3u);
  ASSERT_TRUE(client.fileVersion);
  EXPECT_EQ(*client.fileVersion, (std::array<uint16_t, 4>{4, 2, 1, 907}));
  EXPECT_EQ(client.codeId, "65A1B2C350000");
  EXPECT_EQ(client.debugId, "00112233445566778899AABBCCDDEEFF2");
  EXPECT_EQ(client.debugFile, "D:\\build\\QORAClient.pdb");
  EXPECT_EQ(dump.modules[1].name, "C:\\Windows\\System32\\ntdll.dll");
  EXPECT_EQ(*dump.modules[1].fileVersion, (std::array<uint16_t, 4>{10, 0, 19041, 3636}));
  EXPECT_EQ(dump.modules[1].debugId, "");
  EXPECT_FALSE(dump.modules[2].fileVersion);

  EXPECT_EQ(dump.exception.threadId, 0x1F0u);
  EXPECT_EQ(dump.exception.code, 0xC0000005u);
  EXPECT_EQ(dump.exception.address, program + 0x1A2B);
  EXPECT_EQ(dump.exception.parameters, (std::vector<uint64_t>{1, 0}));
  EXPECT_EQ(dump.ModuleAt(dump.exception.address), &client);

  EXPECT_EQ(dump.threadCount, 2u);
  const CrashingThread& thread = dump.crashingThread;
  const unsigned pointer = x86 ? 4 : 8;
  const uint64_t stackStart = x86 ? 0x0019F000 : 0xAFEF00;
  EXPECT_EQ(thread.id, 0x1F0u);
  EXPECT_EQ(thread.instructionPointer, program + 0x1A2B);
  EXPECT_EQ(thread.stackPointer, stackStart + 2 * pointer);
  // The stack is kept from the stack pointer: the two values below it are gone.
  EXPECT_EQ(thread.stackStart, thread.stackPointer);
  EXPECT_EQ(thread.stack.size(), 5 * pointer);
}

INSTANTIATE_TEST_SUITE_P(Architectures, GoodDumpTest, ::testing::Values(CpuArchitecture::X86, CpuArchitecture::X64),
                         [](const auto& row) { return row.param == CpuArchitecture::X86 ? "X86" : "X64"; });

TEST(MinidumpReader, TakesTheStackFromTheMemoryListWhenTheThreadHasNone) {
  DumpPlan plan = TypicalCrash(CpuArchitecture::X64);
  std::vector<uint8_t> stack = std::move(plan.threads[1].stack);
  plan.threads[1].stack.clear();
  plan.memory = {{0x10000, std::vector<uint8_t>(64, 0xAB)}, {plan.threads[1].stackStart, stack}};
  const MinidumpReading reading = Read(BuildMinidump(plan));
  ASSERT_TRUE(reading.dump) << MinidumpErrorText(reading.error);
  const CrashingThread& thread = reading.dump->crashingThread;
  EXPECT_EQ(thread.stackStart, thread.stackPointer);
  EXPECT_EQ(thread.stack, std::vector<uint8_t>(stack.begin() + 16, stack.end()));

  // With no memory range holding the stack pointer, the thread simply has no stack.
  plan.memory.pop_back();
  const MinidumpReading without = Read(BuildMinidump(plan));
  ASSERT_TRUE(without.dump) << MinidumpErrorText(without.error);
  EXPECT_TRUE(without.dump->crashingThread.stack.empty());
}

TEST(MinidumpReader, KeepsAtMostTheStackLimitFromTheStackPointer) {
  DumpPlan plan = TypicalCrash(CpuArchitecture::X64);
  plan.threads[1].stack.assign(kMaxStackBytes + 4096, 0x11);
  const MinidumpReading reading = Read(BuildMinidump(plan));
  ASSERT_TRUE(reading.dump) << MinidumpErrorText(reading.error);
  EXPECT_EQ(reading.dump->crashingThread.stack.size(), kMaxStackBytes);
  EXPECT_EQ(reading.dump->crashingThread.stackStart, plan.exception.stackPointer);
}

TEST(MinidumpReader, NamesBecomeValidUtf8) {
  DumpPlan plan = TypicalCrash(CpuArchitecture::X64);
  plan.modules[0].name = u"C:\\F\u00FCr\\\U0001F600\\QORAClient.exe";
  plan.modules[1].name = std::u16string(u"C:\\a") + char16_t{0xD800} + u"b.dll";  // a surrogate alone
  plan.modules[2].name = std::u16string(u"k.dll\0junk", 10);  // counted terminator: the name ends at it
  plan.modules[0].codeView = test::RsdsRecord({}, 1, "bad\xFF.pdb");
  const MinidumpReading reading = Read(BuildMinidump(plan));
  ASSERT_TRUE(reading.dump) << MinidumpErrorText(reading.error);
  EXPECT_EQ(reading.dump->modules[0].name, "C:\\F\xC3\xBCr\\\xF0\x9F\x98\x80\\QORAClient.exe");
  EXPECT_EQ(reading.dump->modules[1].name, "C:\\a\xEF\xBF\xBD" "b.dll");
  EXPECT_EQ(reading.dump->modules[2].name, "k.dll");
  EXPECT_EQ(reading.dump->modules[0].debugFile, "bad\xEF\xBF\xBD.pdb");
  EXPECT_EQ(reading.dump->modules[0].debugId, "000000000000000000000000000000001");
}

TEST(MinidumpReader, SkipsStreamsItDoesNotRead) {
  DumpPlan plan = TypicalCrash(CpuArchitecture::X64);
  plan.memory = {{0x10000, std::vector<uint8_t>(64, 0xAB)}};
  BuiltDump dump = BuildMinidump(plan);
  dump.Put32(dump.directoryEntry[test::kMemoryListStream], 15);  // now a stream of another kind
  const MinidumpReading reading = Read(dump);
  ASSERT_TRUE(reading.dump) << MinidumpErrorText(reading.error);
  EXPECT_EQ(reading.dump->header.streams[3].type, 15u);
}

TEST(MinidumpReader, UnknownCodeViewRecordsLeaveTheModuleWithoutDebugIds) {
  DumpPlan plan = TypicalCrash(CpuArchitecture::X64);
  plan.modules[0].codeView = {'R', 'S', 'D', 'S', 1, 2, 3};  // too short for its kind
  plan.modules[1].codeView = {'X', 'Y', 'Z', 'W', 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  std::vector<uint8_t> nb10 = {'N', 'B', '1', '0', 0, 0, 0, 0, 0x78, 0x56, 0x34, 0x12, 3, 0, 0, 0, 'x', '.', 'p', 0};
  plan.modules[2].codeView = nb10;
  const MinidumpReading reading = Read(BuildMinidump(plan));
  ASSERT_TRUE(reading.dump) << MinidumpErrorText(reading.error);
  EXPECT_EQ(reading.dump->modules[0].debugId, "");
  EXPECT_EQ(reading.dump->modules[1].debugId, "");
  EXPECT_EQ(reading.dump->modules[2].debugId, "123456783");
  EXPECT_EQ(reading.dump->modules[2].debugFile, "x.p");
}

// Malformed dumps: a good dump with one part spoiled, and the reason the reader must give.
struct SpoiledCase {
  std::string name;
  CpuArchitecture cpu;
  bool withMemoryList;
  std::function<void(BuiltDump&)> spoil;
  MinidumpError error;
};

class SpoiledDumpTest : public ::testing::TestWithParam<SpoiledCase> {};

TEST_P(SpoiledDumpTest, IsRefusedWithItsReason) {
  const SpoiledCase& row = GetParam();
  DumpPlan plan = TypicalCrash(row.cpu);
  if (row.withMemoryList) {
    plan.memory = {{0x10000, std::vector<uint8_t>(64, 0xAB)}, {0x20000, std::vector<uint8_t>(64, 0xCD)}};
  }
  BuiltDump dump = BuildMinidump(plan);
  ASSERT_TRUE(Read(dump).dump) << "the dump must be good before it is spoiled";
  row.spoil(dump);
  const MinidumpReading reading = Read(dump);
  EXPECT_FALSE(reading.dump);
  EXPECT_EQ(MinidumpErrorText(reading.error), MinidumpErrorText(row.error));
}

constexpr auto X64 = CpuArchitecture::X64;
constexpr auto X86 = CpuArchitecture::X86;
using E = MinidumpError;

// The directory entry of a stream, and fields of it.
size_t Entry(BuiltDump& d, uint32_t type) { return d.directoryEntry.at(type); }
uint32_t End(const BuiltDump& d) { return static_cast<uint32_t>(d.bytes.size()); }

INSTANTIATE_TEST_SUITE_P(
    Cases, SpoiledDumpTest,
    ::testing::Values(
        // The header and the directory.
        SpoiledCase{"Empty", X64, false, [](BuiltDump& d) { d.bytes.clear(); }, E::TooShort},
        SpoiledCase{"HeaderCut", X64, false, [](BuiltDump& d) { d.bytes.resize(31); }, E::TooShort},
        SpoiledCase{"BadSignature", X64, false, [](BuiltDump& d) { d.Put32(0, 0x504D444E); }, E::BadSignature},
        SpoiledCase{"BadVersion", X64, false, [](BuiltDump& d) { d.Put32(4, 0xA794); }, E::BadVersion},
        SpoiledCase{"TooManyStreams", X64, false, [](BuiltDump& d) { d.Put32(test::kHeaderStreamCount, 257); },
                    E::TooManyStreams},
        SpoiledCase{"HugeStreamCount", X64, false,
                    [](BuiltDump& d) { d.Put32(test::kHeaderStreamCount, 0xFFFFFFFF); }, E::TooManyStreams},
        SpoiledCase{"DirectoryPastTheEnd", X64, false,
                    [](BuiltDump& d) { d.Put32(test::kHeaderDirectoryRva, End(d) - 8); }, E::DirectoryOutOfRange},
        SpoiledCase{"DirectoryAtTheLastOffset", X64, false,
                    [](BuiltDump& d) { d.Put32(test::kHeaderDirectoryRva, 0xFFFFFFFF); }, E::DirectoryOutOfRange},
        SpoiledCase{"DirectoryOverTheHeader", X64, false,
                    [](BuiltDump& d) { d.Put32(test::kHeaderDirectoryRva, 4); }, E::DirectoryOutOfRange},
        SpoiledCase{"DirectoryCut", X64, false, [](BuiltDump& d) { d.bytes.resize(d.directory + 30); },
                    E::DirectoryOutOfRange},
        SpoiledCase{"StreamPastTheEnd", X64, false,
                    [](BuiltDump& d) { d.Put32(Entry(d, test::kModuleListStream) + test::kDirectoryEntryRva, End(d) - 4); },
                    E::StreamOutOfRange},
        SpoiledCase{"StreamSizePastTheEnd", X64, false,
                    [](BuiltDump& d) { d.Put32(Entry(d, test::kExceptionStream) + test::kDirectoryEntrySize, 0xFFFFFFFF); },
                    E::StreamOutOfRange},
        SpoiledCase{"StreamOfAnUnreadTypeOutOfRange", X64, true,
                    [](BuiltDump& d) {
                      d.Put32(Entry(d, test::kMemoryListStream), 15);
                      d.Put32(Entry(d, test::kMemoryListStream) + test::kDirectoryEntryRva, 0xFFFFFFF0);
                    },
                    E::StreamOutOfRange},
        SpoiledCase{"ModuleListTwice", X64, false,
                    [](BuiltDump& d) { d.Put32(Entry(d, test::kThreadListStream), test::kModuleListStream); },
                    E::DuplicateStream},
        SpoiledCase{"NoSystemInfo", X64, false, [](BuiltDump& d) { d.Put32(Entry(d, test::kSystemInfoStream), 0x8000); },
                    E::MissingSystemInfo},
        SpoiledCase{"NoModuleList", X64, false, [](BuiltDump& d) { d.Put32(Entry(d, test::kModuleListStream), 0); },
                    E::MissingModuleList},
        SpoiledCase{"NoThreadList", X64, false, [](BuiltDump& d) { d.Put32(Entry(d, test::kThreadListStream), 8); },
                    E::MissingThreadList},
        SpoiledCase{"NoException", X64, false, [](BuiltDump& d) { d.Put32(Entry(d, test::kExceptionStream), 0); },
                    E::MissingException},
        // Streams shorter than what they hold.
        SpoiledCase{"SystemInfoShort", X64, false,
                    [](BuiltDump& d) { d.Put32(Entry(d, test::kSystemInfoStream) + test::kDirectoryEntrySize, 20); },
                    E::StreamTooShort},
        SpoiledCase{"ModuleListOfZeroBytes", X64, false,
                    [](BuiltDump& d) { d.Put32(Entry(d, test::kModuleListStream) + test::kDirectoryEntrySize, 0); },
                    E::StreamTooShort},
        SpoiledCase{"ExceptionShort", X64, false,
                    [](BuiltDump& d) { d.Put32(Entry(d, test::kExceptionStream) + test::kDirectoryEntrySize, 160); },
                    E::StreamTooShort},
        SpoiledCase{"Arm64", X64, false,
                    [](BuiltDump& d) { d.Put16(d.stream.at(test::kSystemInfoStream) + test::kSystemProcessorArchitecture, 12); },
                    E::UnsupportedArchitecture},
        // Modules.
        SpoiledCase{"HugeModuleCount", X64, false,
                    [](BuiltDump& d) { d.Put32(d.stream.at(test::kModuleListStream), 0xFFFFFFFF); }, E::TooManyModules},
        SpoiledCase{"ModuleCountOverTheLimit", X64, false,
                    [](BuiltDump& d) { d.Put32(d.stream.at(test::kModuleListStream), kMaxMinidumpModules + 1); },
                    E::TooManyModules},
        SpoiledCase{"ModuleCountPastItsStream", X64, false,
                    [](BuiltDump& d) { d.Put32(d.stream.at(test::kModuleListStream), 4); }, E::StreamTooShort},
        SpoiledCase{"ModuleNamePastTheEnd", X64, false,
                    [](BuiltDump& d) { d.Put32(d.module[1] + test::kModuleNameRva, End(d) - 2); },
                    E::ModuleNameOutOfRange},
        SpoiledCase{"ModuleNameAtTheLastOffset", X64, false,
                    [](BuiltDump& d) { d.Put32(d.module[1] + test::kModuleNameRva, 0xFFFFFFFF); },
                    E::ModuleNameOutOfRange},
        SpoiledCase{"ModuleNameRunsPastTheEnd", X64, false,
                    [](BuiltDump& d) { d.Put32(d.moduleName[2], (End(d) - static_cast<uint32_t>(d.moduleName[2])) & ~1u); },
                    E::ModuleNameOutOfRange},
        SpoiledCase{"ModuleNameTooLong", X64, false,
                    [](BuiltDump& d) { d.Put32(d.moduleName[0], 2 * (kMaxModuleNameUnits + 1)); },
                    E::ModuleNameTooLong},
        SpoiledCase{"ModuleNameOfOddLength", X64, false, [](BuiltDump& d) { d.Put32(d.moduleName[0], 3); },
                    E::ModuleNameInvalid},
        SpoiledCase{"ModuleNameEmpty", X64, false, [](BuiltDump& d) { d.Put32(d.moduleName[0], 0); },
                    E::ModuleNameInvalid},
        SpoiledCase{"ModuleNameOnlyATerminator", X64, false, [](BuiltDump& d) { d.Put16(d.moduleName[0] + 4, 0); },
                    E::ModuleNameInvalid},
        SpoiledCase{"CodeViewPastTheEnd", X64, false,
                    [](BuiltDump& d) { d.Put32(d.module[0] + test::kModuleCodeViewRva, End(d) - 8); },
                    E::CodeViewOutOfRange},
        SpoiledCase{"ModuleOfSizeZero", X64, false, [](BuiltDump& d) { d.Put32(d.module[1] + test::kModuleSize, 0); },
                    E::ModuleEmpty},
        SpoiledCase{"ModuleWrapsTheAddressSpace", X64, false,
                    [](BuiltDump& d) { d.Put64(d.module[1] + test::kModuleBase, 0xFFFFFFFFFFFFF000); },
                    E::ModuleRangeInvalid},
        SpoiledCase{"X86ModulePastFourGiB", X86, false,
                    [](BuiltDump& d) { d.Put64(d.module[1] + test::kModuleBase, 0xFFFFF000); }, E::ModuleRangeInvalid},
        SpoiledCase{"ModulesOverlap", X64, false,
                    [](BuiltDump& d) { d.Put64(d.module[1] + test::kModuleBase, 0x140000000 + 0x4FFFF); },
                    E::ModulesOverlap},
        SpoiledCase{"TwoModulesAtOneBase", X86, false,
                    [](BuiltDump& d) { d.Put64(d.module[2] + test::kModuleBase, 0x77000000); }, E::ModulesOverlap},
        // Threads.
        SpoiledCase{"HugeThreadCount", X64, false,
                    [](BuiltDump& d) { d.Put32(d.stream.at(test::kThreadListStream), 0xFFFFFFFF); }, E::TooManyThreads},
        SpoiledCase{"ThreadCountPastItsStream", X64, false,
                    [](BuiltDump& d) { d.Put32(d.stream.at(test::kThreadListStream), 3); }, E::StreamTooShort},
        SpoiledCase{"ThreadIdTwice", X64, false, [](BuiltDump& d) { d.Put32(d.thread[0] + test::kThreadId, 0x1F0); },
                    E::DuplicateThread},
        SpoiledCase{"ThreadStackPastTheEnd", X64, false,
                    [](BuiltDump& d) { d.Put32(d.thread[1] + test::kThreadStackRva, End(d) - 8); },
                    E::ThreadStackOutOfRange},
        SpoiledCase{"OtherThreadsStackPastTheEnd", X64, false,
                    [](BuiltDump& d) { d.Put32(d.thread[0] + test::kThreadStackSize, 0x7FFFFFFF); },
                    E::ThreadStackOutOfRange},
        SpoiledCase{"ThreadStackWrapsTheAddressSpace", X64, false,
                    [](BuiltDump& d) { d.Put64(d.thread[1] + test::kThreadStackStart, 0xFFFFFFFFFFFFFFF0); },
                    E::ThreadStackOutOfRange},
        SpoiledCase{"X86ThreadStackPastFourGiB", X86, false,
                    [](BuiltDump& d) { d.Put64(d.thread[1] + test::kThreadStackStart, 0xFFFFFFF0); },
                    E::ThreadStackOutOfRange},
        SpoiledCase{"ThreadContextPastTheEnd", X64, false,
                    [](BuiltDump& d) { d.Put32(d.thread[0] + test::kThreadContextRva, End(d) - 8); },
                    E::ThreadContextOutOfRange},
        // The memory list.
        SpoiledCase{"HugeMemoryRangeCount", X64, true,
                    [](BuiltDump& d) { d.Put32(d.stream.at(test::kMemoryListStream), 0x80000000); },
                    E::TooManyMemoryRanges},
        SpoiledCase{"MemoryRangePastTheEnd", X64, true,
                    [](BuiltDump& d) { d.Put32(d.memoryRange[1] + test::kMemoryRangeRva, End(d) - 8); },
                    E::MemoryRangeOutOfRange},
        SpoiledCase{"MemoryRangeWrapsTheAddressSpace", X64, true,
                    [](BuiltDump& d) { d.Put64(d.memoryRange[0] + test::kMemoryRangeStart, 0xFFFFFFFFFFFFFFF0); },
                    E::MemoryRangeOutOfRange},
        SpoiledCase{"MemoryRangeOfSizeZero", X64, true,
                    [](BuiltDump& d) { d.Put32(d.memoryRange[1] + test::kMemoryRangeSize, 0); }, E::MemoryRangeEmpty},
        SpoiledCase{"MemoryRangesOverlap", X64, true,
                    [](BuiltDump& d) { d.Put64(d.memoryRange[1] + test::kMemoryRangeStart, 0x10000 + 63); },
                    E::MemoryRangesOverlap},
        // The exception.
        SpoiledCase{"SixteenExceptionParameters", X64, false,
                    [](BuiltDump& d) { d.Put32(d.stream.at(test::kExceptionStream) + test::kExceptionParameterCount, 16); },
                    E::TooManyExceptionParameters},
        SpoiledCase{"ExceptionOnAThreadNotListed", X64, false,
                    [](BuiltDump& d) { d.Put32(d.stream.at(test::kExceptionStream) + test::kExceptionThreadId, 0x999); },
                    E::ExceptionThreadMissing},
        SpoiledCase{"ExceptionContextPastTheEnd", X64, false,
                    [](BuiltDump& d) { d.Put32(d.stream.at(test::kExceptionStream) + test::kExceptionContextRva, End(d) - 8); },
                    E::ContextOutOfRange},
        SpoiledCase{"ExceptionContextTooSmall", X64, false,
                    [](BuiltDump& d) { d.Put32(d.stream.at(test::kExceptionStream) + test::kExceptionContextSize, 255); },
                    E::ContextTooSmall},
        SpoiledCase{"X86ExceptionContextTooSmall", X86, false,
                    [](BuiltDump& d) { d.Put32(d.stream.at(test::kExceptionStream) + test::kExceptionContextSize, 199); },
                    E::ContextTooSmall},
        SpoiledCase{"X86ContextInAnX64Dump", X64, false,
                    [](BuiltDump& d) { d.Put32(d.exceptionContext + test::kContextFlagsX64, 0x00010007); },
                    E::ContextArchitectureMismatch},
        SpoiledCase{"X64ContextFlagsInAnX86Dump", X86, false,
                    [](BuiltDump& d) { d.Put32(d.exceptionContext + test::kContextFlagsX86, 0x0010000B); },
                    E::ContextArchitectureMismatch}),
    [](const auto& row) { return row.param.name; });

// Cut anywhere, a good dump loses a part that something in it points to, and must be refused.
TEST(MinidumpReader, RefusesEveryTruncation) {
  for (const CpuArchitecture cpu : {CpuArchitecture::X86, CpuArchitecture::X64}) {
    DumpPlan plan = TypicalCrash(cpu);
    plan.memory = {{0x10000, std::vector<uint8_t>(16, 0xAB)}};
    const BuiltDump dump = BuildMinidump(plan);
    ASSERT_TRUE(Read(dump).dump);
    for (size_t length = 0; length < dump.bytes.size(); ++length) {
      const std::vector<uint8_t> cut(dump.bytes.begin(), dump.bytes.begin() + static_cast<std::ptrdiff_t>(length));
      ASSERT_FALSE(ReadMinidump(cut.data(), cut.size()).dump) << "cut to " << length << " bytes";
    }
  }
}

TEST(MinidumpReader, EveryReasonHasItsOwnText) {
  std::vector<std::string_view> texts;
  for (int i = 0; i <= static_cast<int>(MinidumpError::ContextArchitectureMismatch); ++i) {
    const std::string_view text = MinidumpErrorText(static_cast<MinidumpError>(i));
    EXPECT_NE(text, "unknown error");
    EXPECT_EQ(std::count(texts.begin(), texts.end(), text), 0) << text;
    texts.push_back(text);
  }
}

TEST(Utf8, ValidatesAndRepairs) {
  EXPECT_TRUE(IsValidUtf8("plain \xC3\xBC \xE2\x82\xAC \xF0\x9F\x98\x80"));
  for (const char* bad : {"\x80", "\xC0\xAF", "\xE0\x80\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xF8", "\xC3"}) {
    EXPECT_FALSE(IsValidUtf8(bad)) << bad;
    EXPECT_TRUE(IsValidUtf8(ToValidUtf8(bad)));
  }
  EXPECT_EQ(ToValidUtf8("a\xC3" "b"), "a\xEF\xBF\xBD" "b");
}

// A 32-bit client on 64-bit Windows: the system information says x64, the context is x86. The
// dump is read as the process's, with 32-bit pointers on its stack.
TEST(MinidumpReader, ReadsA32BitProcessOnA64BitMachineByItsContext) {
  const DumpPlan plan = TypicalCrash(CpuArchitecture::X86);
  BuiltDump built = BuildMinidump(plan);
  built.Put16(built.stream.at(test::kSystemInfoStream) + test::kSystemProcessorArchitecture, 9);
  const MinidumpReading reading = Read(built);
  ASSERT_TRUE(reading.dump) << MinidumpErrorText(reading.error);
  EXPECT_EQ(reading.dump->system.processorArchitecture, 9u);
  EXPECT_EQ(reading.dump->system.cpu, CpuArchitecture::X86);
  EXPECT_EQ(reading.dump->crashingThread.instructionPointer, 0x00400000u + 0x1A2B);
  EXPECT_EQ(reading.dump->crashingThread.stack.size(), 5u * 4);
  const MinidumpReading same = Read(BuildMinidump(plan));
  ASSERT_TRUE(same.dump);
  EXPECT_EQ(ScanStack(*reading.dump).size(), ScanStack(*same.dump).size());
  for (size_t i = 0; i < ScanStack(*same.dump).size(); ++i) {
    EXPECT_EQ(FrameText(*reading.dump, ScanStack(*reading.dump)[i]), FrameText(*same.dump, ScanStack(*same.dump)[i]));
  }
}

}  // namespace
}  // namespace qora::collector
