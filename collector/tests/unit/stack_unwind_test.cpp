// The unwinder on synthetic dumps and hand-made unwind tables: each unwind code, chains, leaf
// functions, the prolog's progress, broken and cut tables, loops, the x86 frame-pointer chain, and
// the scan that takes over where unwinding stops.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "crash/crash_analysis.h"
#include "cfi_builder.h"
#include "crash/minidump_reader.h"
#include "crash/pe_cfi_sections.h"
#include "crash/stack_unwind.h"
#include "minidump_builder.h"
#include "pe_image_builder.h"

namespace qora::collector {
namespace {

using test::UnwindSlot;

constexpr uint64_t kBase = 0x140000000;
constexpr uint64_t kLibraryBase = 0x7FFE00000000;
constexpr uint64_t kStack = 0x7FF000;
constexpr uint32_t kTimeStamp = 0x5F000000;

// Unwind operations and registers by their numbers in the tables.
enum : uint8_t { kPush = 0, kAllocLarge = 1, kAllocSmall = 2, kSetFp = 3, kSave = 4, kSaveFar = 5, kEpilog = 6 };
enum : uint8_t { kSaveXmm = 8, kSaveXmmFar = 9, kMachineFrame = 10 };
enum : uint8_t { kRbx = 3, kRbp = 5, kRsi = 6, kR12 = 12 };

// The program: A crashes; its caller P keeps its frame in one register (the probe: a wrong restore of
// that register sends the walk elsewhere) and is called by Z, which has no entry and so is a leaf whose
// return address is zero: the end of the stack.
constexpr uint32_t kA = 0x1000, kP = 0x2000, kZ = 0x3000, kParent = 0x4000, kGap = 0x5000;
constexpr uint64_t kReturnIntoP = kBase + kP + 0x10;
constexpr uint64_t kReturnIntoZ = kBase + kZ + 0x10;
constexpr uint64_t kProbeFrame = kStack + 0x200;

std::vector<uint8_t> StackBytes(const std::map<uint64_t, uint64_t>& slots, size_t size = 0x400) {
  std::vector<uint8_t> bytes(size);
  for (const auto& [offset, value] : slots) {
    for (size_t i = 0; i < 8 && offset + i < size; ++i) bytes[offset + i] = static_cast<uint8_t>(value >> (8 * i));
  }
  return bytes;
}

Minidump X64Dump(uint64_t pc, std::vector<uint8_t> stack, GeneralRegisters registers = {}) {
  Minidump dump;
  dump.system.cpu = CpuArchitecture::X64;
  MinidumpModule program;
  program.base = kBase;
  program.size = 0x10000;
  program.timeStamp = kTimeStamp;
  program.name = "C:\\app\\app.exe";
  MinidumpModule library;
  library.base = kLibraryBase;
  library.size = 0x10000;
  library.name = "C:\\Windows\\System32\\lib.dll";
  dump.modules = {library, program};
  dump.crashingThread.instructionPointer = pc;
  dump.crashingThread.stackPointer = kStack;
  registers[kStackPointerRegister] = kStack;
  dump.crashingThread.registers = registers;
  dump.crashingThread.stackStart = kStack;
  dump.crashingThread.stack = std::move(stack);
  return dump;
}

ModuleBinaries ProgramBinary(const std::string& bytes) {
  return {[&bytes](size_t module) { return module == 1 ? std::string_view(bytes) : std::string_view(); }, {}};
}

// The probe and the leaf's neighbours that every program has, with A's record.
test::PePlan Program(const test::UnwindRecord& a, uint8_t probe) {
  test::PePlan plan;
  plan.timeStamp = kTimeStamp;
  plan.functions = {{kA, kA + 0x100, a, std::nullopt},
                    {kP, kP + 0x100, {1, 0, 0, probe, 0, {UnwindSlot(0, kSetFp, 0)}}, std::nullopt}};
  return plan;
}

struct Walked {
  uint64_t address, stackPointer;
  FrameTrust trust;
  bool operator==(const Walked& other) const {
    return address == other.address && stackPointer == other.stackPointer && trust == other.trust;
  }
};
std::ostream& operator<<(std::ostream& out, const Walked& f) {
  return out << std::hex << "{0x" << f.address << ", sp 0x" << f.stackPointer << ", " << FrameTrustName(f.trust) << "}";
}
std::vector<Walked> Walk(const Minidump& dump, const ModuleBinaries& binaries) {
  std::vector<Walked> walked;
  for (const UnwoundFrame& frame : UnwindStack(dump, binaries)) {
    walked.push_back({frame.address, frame.stackPointer, frame.trust});
  }
  return walked;
}

struct CodeCase {
  const char* name;
  test::UnwindRecord a;
  uint8_t probe;                            // P's frame register, restored by A's codes or given
  std::map<uint64_t, uint64_t> stack;        // offset from the stack pointer: value
  uint64_t callerStack;                      // P's stack pointer, from the stack pointer
  uint32_t pc = kA + 0x50;
  std::map<size_t, uint64_t> registers = {};  // at the crash
  uint64_t returnAddress = kReturnIntoP;
};

void PrintTo(const CodeCase& c, std::ostream* out) { *out << c.name; }

class UnwindCodeTest : public ::testing::TestWithParam<CodeCase> {};

TEST_P(UnwindCodeTest, FindsTheCallerAndRestoresTheRegisters) {
  const CodeCase& c = GetParam();
  std::map<uint64_t, uint64_t> slots = c.stack;
  slots[kProbeFrame - kStack] = kReturnIntoZ;
  slots[kProbeFrame - kStack + 8] = 0;
  for (auto& [offset, value] : slots) {
    if (value == kReturnIntoP) value = c.returnAddress;
  }
  GeneralRegisters registers{};
  for (const auto& [index, value] : c.registers) registers[index] = value;
  const Minidump dump = X64Dump(kBase + c.pc, StackBytes(slots), registers);
  test::PePlan plan = Program(c.a, c.probe);
  plan.functions.push_back({kParent, kParent + 0x80, {1, 0, 1, 0, 0, {UnwindSlot(1, kPush, kRbx)}}, std::nullopt});
  if (std::string(c.name) == "Chained") plan.functions[0].chainTo = 2;
  const std::string image = test::BuildPeImage(plan).bytes;

  EXPECT_EQ(Walk(dump, ProgramBinary(image)),
            (std::vector<Walked>{{kBase + c.pc, kStack, FrameTrust::Context},
                                 {c.returnAddress, kStack + c.callerStack, FrameTrust::Cfi},
                                 {kReturnIntoZ, kProbeFrame + 8, FrameTrust::Cfi}}));
}

const std::map<size_t, uint64_t> kProbeInRbp = {{kRbp, kProbeFrame}};

INSTANTIATE_TEST_SUITE_P(
    Codes, UnwindCodeTest,
    ::testing::Values(
        CodeCase{"PushNonvol", {1, 0, 1, 0, 0, {UnwindSlot(1, kPush, kRbx)}}, kRbx,
                 {{0, kProbeFrame}, {8, kReturnIntoP}}, 0x10},
        CodeCase{"AllocSmall", {1, 0, 5, 0, 0, {UnwindSlot(5, kAllocSmall, 4), UnwindSlot(1, kPush, kRbp)}}, kRbp,
                 {{0x28, kProbeFrame}, {0x30, kReturnIntoP}}, 0x38},
        CodeCase{"AllocLargeScaled", {1, 0, 7, 0, 0, {UnwindSlot(7, kAllocLarge, 0), 0x20}}, kRbp,
                 {{0x100, kReturnIntoP}}, 0x108, kA + 0x50, kProbeInRbp},
        CodeCase{"AllocLargeFull", {1, 0, 7, 0, 0, {UnwindSlot(7, kAllocLarge, 1), 0x118, 0}}, kRbp,
                 {{0x118, kReturnIntoP}}, 0x120, kA + 0x50, kProbeInRbp},
        // push rbp; sub rsp, 0x40; lea rbp, [rsp + 0x20]; then an alloca of 0x30 moved rsp further down,
        // so only the frame register finds the fixed frame.
        CodeCase{"SetFpreg",
                 {1, 0, 10, kRbp, 2,
                  {UnwindSlot(10, kSetFp, 0), UnwindSlot(5, kAllocSmall, 7), UnwindSlot(1, kPush, kRbp)}},
                 kRbp, {{0x70, kProbeFrame}, {0x78, kReturnIntoP}}, 0x80, kA + 0x50, {{kRbp, kStack + 0x50}}},
        CodeCase{"SaveNonvol", {1, 0, 9, 0, 0, {UnwindSlot(9, kSave, kRsi), 2, UnwindSlot(4, kAllocSmall, 4)}}, kRsi,
                 {{0x10, kProbeFrame}, {0x28, kReturnIntoP}}, 0x30},
        CodeCase{"SaveNonvolFar",
                 {1, 0, 12, 0, 0, {UnwindSlot(12, kSaveFar, kR12), 0x18, 0, UnwindSlot(4, kAllocSmall, 4)}}, kR12,
                 {{0x18, kProbeFrame}, {0x28, kReturnIntoP}}, 0x30},
        CodeCase{"SaveXmm128",
                 {1, 0, 20, 0, 0,
                  {UnwindSlot(20, kSaveXmmFar, 7), 0x30, 0, UnwindSlot(14, kSaveXmm, 6), 2,
                   UnwindSlot(4, kAllocSmall, 8)}},
                 kRbp, {{0x48, kReturnIntoP}}, 0x50, kA + 0x50, kProbeInRbp},
        CodeCase{"MachineFrame", {1, 0, 0, 0, 0, {UnwindSlot(0, kMachineFrame, 0)}}, kRbp,
                 {{0, kReturnIntoP}, {24, kStack + 0x100}}, 0x100, kA + 0x50, kProbeInRbp},
        CodeCase{"MachineFrameWithErrorCode", {1, 0, 0, 0, 0, {UnwindSlot(0, kMachineFrame, 1)}}, kRbp,
                 {{8, kReturnIntoP}, {32, kStack + 0x100}}, 0x100, kA + 0x50, kProbeInRbp},
        // Stopped after push rbp and before sub rsp, 0x20: only the push is undone.
        CodeCase{"InsideTheProlog", {1, 0, 5, 0, 0, {UnwindSlot(5, kAllocSmall, 3), UnwindSlot(1, kPush, kRbp)}},
                 kRbp, {{0, kProbeFrame}, {8, kReturnIntoP}}, 0x10, kA + 1},
        CodeCase{"AtTheFunctionsFirstByte",
                 {1, 0, 5, 0, 0, {UnwindSlot(5, kAllocSmall, 3), UnwindSlot(1, kPush, kRbp)}}, kRbp,
                 {{0, kReturnIntoP}}, 8, kA, kProbeInRbp},
        // A's own record allocates; the entry it chains to pushes rbx.
        CodeCase{"Chained", {1, 0, 4, 0, 0, {UnwindSlot(4, kAllocSmall, 3)}}, kRbx,
                 {{0x20, kProbeFrame}, {0x28, kReturnIntoP}}, 0x30},
        CodeCase{"Version2WithEpilogCodes",
                 {2, 0, 1, 0, 0, {UnwindSlot(2, kEpilog, 1), UnwindSlot(0, kEpilog, 0), UnwindSlot(1, kPush, kRbx)}},
                 kRbx, {{0, kProbeFrame}, {8, kReturnIntoP}}, 0x10},
        // No entry holds the address: a leaf, whose return address is at the stack pointer.
        CodeCase{"LeafFunction", {}, kRbp, {{0, kReturnIntoP}}, 8, kGap, kProbeInRbp},
        // The call was P's last instruction: its return address is one past P's end.
        CodeCase{"ReturnAddressJustPastItsFunction", {}, kRbp, {{0, kReturnIntoP}}, 8, kGap, kProbeInRbp,
                 kBase + kP + 0x100}),
    [](const auto& row) { return std::string(row.param.name); });

// A program whose A pushes rbx and returns into the library, which has no binary: the frames past
// the library's are found by the scan, from the library frame's stack pointer up.
TEST(StackUnwind, ScansPastTheLastFrameThatCouldBeUnwound) {
  const std::map<uint64_t, uint64_t> slots = {{0, 0x1234}, {8, kLibraryBase + 0x500},  {0x10, 7},
                                              {0x18, kBase + 0x9000}, {0x20, 0}, {0x28, kLibraryBase + 0x600}};
  const Minidump dump = X64Dump(kBase + kA + 0x10, StackBytes(slots, 0x30));
  const std::string image = test::BuildPeImage(Program({1, 0, 1, 0, 0, {UnwindSlot(1, kPush, kRbx)}}, kRbp)).bytes;
  const std::vector<UnwoundFrame> frames = UnwindStack(dump, ProgramBinary(image));
  EXPECT_EQ(Walk(dump, ProgramBinary(image)),
            (std::vector<Walked>{{kBase + kA + 0x10, kStack, FrameTrust::Context},
                                 {kLibraryBase + 0x500, kStack + 0x10, FrameTrust::Cfi},
                                 {kBase + 0x9000, kStack + 0x20, FrameTrust::Scan},
                                 {kLibraryBase + 0x600, kStack + 0x30, FrameTrust::Scan}}));
  ASSERT_EQ(frames.size(), 4u);
  EXPECT_EQ(frames[0].module, 1u);
  EXPECT_EQ(frames[0].offset, kA + 0x10);
  EXPECT_EQ(frames[1].module, 0u);
  EXPECT_EQ(frames[1].offset, 0x500u);  // a caller's offset is its return address's
}

// Where the binary cannot be trusted or read, the walk falls back to the scan from the crash's stack
// pointer, as it was before there were binaries.
struct BrokenCase {
  const char* name;
  size_t cutAt = 0;  // keep this many bytes of the image (0: all)
  uint32_t timeStamp = kTimeStamp;
  bool chainsToItself = false;
};
void PrintTo(const BrokenCase& c, std::ostream* out) { *out << c.name; }
class BrokenBinaryTest : public ::testing::TestWithParam<BrokenCase> {};

TEST_P(BrokenBinaryTest, FallsBackToTheScan) {
  const BrokenCase& c = GetParam();
  const Minidump dump =
      X64Dump(kBase + kA + 0x50, StackBytes({{0, kProbeFrame}, {8, kReturnIntoP}, {0x18, kLibraryBase + 4}}, 0x20));
  test::PePlan plan = Program({1, 0, 1, 0, 0, {UnwindSlot(1, kPush, kRbx)}}, kRbp);
  plan.timeStamp = c.timeStamp;
  if (c.chainsToItself) plan.functions[0] = {kA, kA + 0x100, {}, 0};  // undoes nothing, link after link
  const test::BuiltImage built = test::BuildPeImage(plan);
  std::string image = built.bytes;
  if (c.cutAt == 1) image.resize(built.pdataAt + 12 + 6);             // inside .pdata's entry for P
  if (c.cutAt == 2) image.resize(built.unwindInfoAt[0] + 3);          // inside A's record
  if (c.cutAt == 3) image.resize(0x30);                                // inside the headers
  EXPECT_EQ(Walk(dump, ProgramBinary(image)),
            (std::vector<Walked>{{kBase + kA + 0x50, kStack, FrameTrust::Context},
                                 {kReturnIntoP, kStack + 0x10, FrameTrust::Scan},
                                 {kLibraryBase + 4, kStack + 0x20, FrameTrust::Scan}}));
}

INSTANTIATE_TEST_SUITE_P(Binaries, BrokenBinaryTest,
                         ::testing::Values(BrokenCase{"AnotherBuild", 0, kTimeStamp + 1},
                                           BrokenCase{"PdataCutShort", 1}, BrokenCase{"UnwindInfoCutShort", 2},
                                           BrokenCase{"HeadersCutShort", 3},
                                           BrokenCase{"EndlessChain", 0, kTimeStamp, true}),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(StackUnwind, AStackPointerThatDoesNotMoveUpEndsTheWalk) {
  // A machine frame that names the same stack pointer again.
  const Minidump dump = X64Dump(kBase + kA + 0x50, StackBytes({{0, kReturnIntoP}, {24, kStack}}, 0x40));
  const std::string image = test::BuildPeImage(Program({1, 0, 0, 0, 0, {UnwindSlot(0, kMachineFrame, 0)}}, kRbp)).bytes;
  EXPECT_EQ(Walk(dump, ProgramBinary(image)), (std::vector<Walked>{{kBase + kA + 0x50, kStack, FrameTrust::Context}}));
}

TEST(StackUnwind, KeepsAtMostSixtyFourFrames) {
  std::map<uint64_t, uint64_t> slots;
  for (uint64_t i = 0; i < 100; ++i) slots[8 * i] = kLibraryBase + i;
  const Minidump dump = X64Dump(kLibraryBase + 0x10, StackBytes(slots, 800));
  EXPECT_EQ(UnwindStack(dump, {}).size(), kMaxUnwoundFrames);
}

TEST(StackUnwind, ReadsNothingOutsideTheStackItHas) {
  // Every value points into the stack's far side or past it; the return address is missing.
  const Minidump dump = X64Dump(kBase + kA + 0x50, StackBytes({}, 4));
  const std::string image = test::BuildPeImage(Program({1, 0, 1, 0, 0, {UnwindSlot(1, kPush, kRbx)}}, kRbp)).bytes;
  EXPECT_EQ(Walk(dump, ProgramBinary(image)), (std::vector<Walked>{{kBase + kA + 0x50, kStack, FrameTrust::Context}}));
}

// A dump whose stack bytes lie below the stack pointer (a stack pointer past them, or near the top of
// the address space) has nothing above the stack pointer to scan: the scan starts nowhere below it.
TEST(StackUnwind, AStackPointerPastTheStacksBytesHasNothingToScan) {
  for (const uint64_t sp : {kStack + 0x1000, ~uint64_t{0}}) {
    Minidump dump = X64Dump(kLibraryBase + 0x10, StackBytes({{0, kLibraryBase + 1}, {8, kLibraryBase + 2}}, 0x40));
    dump.crashingThread.stackPointer = sp;
    dump.crashingThread.registers[kStackPointerRegister] = sp;
    EXPECT_EQ(Walk(dump, {}), (std::vector<Walked>{{kLibraryBase + 0x10, sp, FrameTrust::Context}}));
  }
}

// x86: ebp points at the caller's ebp, with the return address above it.
Minidump X86Dump(uint32_t ebp, std::vector<uint8_t> stack) {
  Minidump dump;
  dump.system.cpu = CpuArchitecture::X86;
  MinidumpModule program;
  program.base = 0x400000;
  program.size = 0x10000;
  program.name = "C:\\app\\app.exe";
  dump.modules = {program};
  dump.crashingThread.instructionPointer = 0x401000;
  dump.crashingThread.stackPointer = kStack;
  dump.crashingThread.registers[kStackPointerRegister] = kStack;
  dump.crashingThread.registers[kFramePointerRegister] = ebp;
  dump.crashingThread.stackStart = kStack;
  dump.crashingThread.stack = std::move(stack);
  return dump;
}

std::vector<uint8_t> Words(const std::map<uint64_t, uint32_t>& words, size_t size) {
  std::vector<uint8_t> bytes(size);
  for (const auto& [offset, value] : words) {
    for (size_t i = 0; i < 4; ++i) bytes[offset + i] = static_cast<uint8_t>(value >> (8 * i));
  }
  return bytes;
}

struct FramePointerCase {
  const char* name;
  uint32_t ebp;
  std::map<uint64_t, uint32_t> words;
  std::vector<Walked> frames;
};
void PrintTo(const FramePointerCase& c, std::ostream* out) { *out << c.name; }
class FramePointerTest : public ::testing::TestWithParam<FramePointerCase> {};

TEST_P(FramePointerTest, FollowsTheChainWhileItIsSane) {
  const FramePointerCase& c = GetParam();
  EXPECT_EQ(Walk(X86Dump(c.ebp, Words(c.words, 0x80)), {}), c.frames);
}

constexpr uint32_t kS = kStack;
INSTANTIATE_TEST_SUITE_P(
    X86, FramePointerTest,
    ::testing::Values(
        // Two frames keep ebp; the outermost's ebp is zero, so the scan takes the rest.
        FramePointerCase{"ChainThenScan",
                         kS + 0x10,
                         {{0x4, 0x401999}, {0x10, kS + 0x30}, {0x14, 0x402000}, {0x30, 0}, {0x34, 0x403000},
                          {0x40, 0x404000}},
                         {{0x401000, kS, FrameTrust::Context},
                          {0x402000, kS + 0x18, FrameTrust::FramePointer},
                          {0x403000, kS + 0x38, FrameTrust::FramePointer},
                          {0x404000, kS + 0x44, FrameTrust::Scan}}},
        // A frame pointer below the stack pointer is not believed: the scan starts at the stack pointer.
        FramePointerCase{"FramePointerBelowTheStack",
                         kS - 0x10,
                         {{0x4, 0x401999}},
                         {{0x401000, kS, FrameTrust::Context}, {0x401999, kS + 8, FrameTrust::Scan}}},
        FramePointerCase{"ReturnAddressInNoModule",
                         kS + 0x10,
                         {{0x10, kS + 0x30}, {0x14, 0x12345}, {0x20, 0x405000}},
                         {{0x401000, kS, FrameTrust::Context}, {0x405000, kS + 0x24, FrameTrust::Scan}}},
        FramePointerCase{"MisalignedFramePointer",
                         kS + 0x11,
                         {{0x20, 0x405000}},
                         {{0x401000, kS, FrameTrust::Context}, {0x405000, kS + 0x24, FrameTrust::Scan}}},
        // A frame pointer that names itself: its caller's frame lies below the caller's stack.
        FramePointerCase{"ChainLoop",
                         kS + 0x10,
                         {{0x10, kS + 0x10}, {0x14, 0x402000}},
                         {{0x401000, kS, FrameTrust::Context}, {0x402000, kS + 0x18, FrameTrust::FramePointer}}}),
    [](const auto& row) { return std::string(row.param.name); });

// x86 with call frame information, from a debug file's .debug_frame as the store gives it. A (at
// 0x401000) crashed; it moved esp by 4 and saved ebx, and its return address leads into B (0x402000),
// which has no FDE but keeps ebp as its frame pointer; B's caller C (0x403000) has an FDE, and returns
// to 0x405000, which has neither, so the scan takes over.
constexpr uint32_t kX86A = 0x401000, kX86C = 0x403000;
const std::string kX86CieInstructions = "\x0c\x04\x04\x88\x01";  // CFA esp + 4, eip at CFA - 4
const std::string kX86AFrame = "\x0e\x08\x83\x02";               // CFA esp + 8, ebx at CFA - 8

struct X86CfiCase {
  const char* name;
  std::map<uint64_t, uint32_t> words;
  std::vector<Walked> frames;
  std::string aFrame = kX86AFrame;
  std::string cieAugmentation = "";
  uint32_t debugTimeStamp = kTimeStamp;
  uint16_t debugMachine = kMachineI386;
};
void PrintTo(const X86CfiCase& c, std::ostream* out) { *out << c.name; }
class X86CfiWalkTest : public ::testing::TestWithParam<X86CfiCase> {};

TEST_P(X86CfiWalkTest, UsesTheCallFrameInformationThenTheChainThenTheScan) {
  const X86CfiCase& c = GetParam();
  Minidump dump = X86Dump(kS + 0x20, Words(c.words, 0x80));
  dump.modules[0].timeStamp = kTimeStamp;
  dump.crashingThread.instructionPointer = kX86A + 0x50;

  test::CiePlan cie;
  cie.augmentation = c.cieAugmentation;
  cie.instructions = kX86CieInstructions;
  test::FdePlan a;
  a.begin = kX86A;
  a.length = 0x100;
  a.instructions = c.aFrame;
  test::FdePlan callerC;
  callerC.begin = kX86C;
  callerC.length = 0x100;
  test::CfiPlan plan;
  plan.ehFrame = false;
  plan.terminator = false;
  plan.cies = {cie};
  plan.fdes = {a, callerC};
  PeCfi debugFile;
  debugFile.machine = c.debugMachine;
  debugFile.timeStamp = c.debugTimeStamp;
  debugFile.imageBase = 0x400000;
  debugFile.sections.push_back(PeCfiSection{CfiFormat::kDebugFrame, test::BuildCfi(plan).bytes, 0});
  ModuleBinaries binaries;
  binaries.debugFile = [&debugFile](size_t module) { return module == 0 ? &debugFile : nullptr; };

  std::vector<Walked> expected = c.frames;
  expected.insert(expected.begin(), Walked{kX86A + 0x50, kS, FrameTrust::Context});
  EXPECT_EQ(Walk(dump, binaries), expected);
}

// A's frame, B's chain, C's return address and a value the scan finds.
const std::map<uint64_t, uint32_t> kX86Stack = {{0x0, 0x12345},   {0x4, 0x402010}, {0x20, kS + 0x40},
                                                {0x24, 0x403010}, {0x28, 0x405000}, {0x40, 0},
                                                {0x44, 0x12},     {0x50, 0x406000}};
const std::vector<Walked> kX86ChainFromA = {{0x403010, kS + 0x28, FrameTrust::FramePointer},
                                            {0x405000, kS + 0x2C, FrameTrust::Scan},
                                            {0x406000, kS + 0x54, FrameTrust::Scan}};

INSTANTIATE_TEST_SUITE_P(
    X86, X86CfiWalkTest,
    ::testing::Values(
        X86CfiCase{"CfiThenChainThenCfiThenScan",
                   kX86Stack,
                   {{0x402010, kS + 8, FrameTrust::Cfi},
                    {0x403010, kS + 0x28, FrameTrust::FramePointer},
                    {0x405000, kS + 0x2C, FrameTrust::Cfi},
                    {0x406000, kS + 0x54, FrameTrust::Scan}}},
        // objcopy stamps each file it writes anew: a debug file the store pairs with the image is used
        // whatever its time stamp.
        X86CfiCase{"ADebugFileStampedAnew",
                   kX86Stack,
                   {{0x402010, kS + 8, FrameTrust::Cfi},
                    {0x403010, kS + 0x28, FrameTrust::FramePointer},
                    {0x405000, kS + 0x2C, FrameTrust::Cfi},
                    {0x406000, kS + 0x54, FrameTrust::Scan}},
                   kX86AFrame, "", kTimeStamp + 2},
        // A debug file of another machine is not used: A's caller is found through ebp, past B's frame.
        X86CfiCase{"ADebugFileOfAnotherMachine", kX86Stack, kX86ChainFromA, kX86AFrame, "", kTimeStamp, 0x8664},
        // A row whose return address lies outside the stack is not followed: the chain takes over, and
        // C's row then finds C's caller.
        X86CfiCase{"ARowThatCannotBeFollowed",
                   kX86Stack,
                   {{0x403010, kS + 0x28, FrameTrust::FramePointer},
                    {0x405000, kS + 0x2C, FrameTrust::Cfi},
                    {0x406000, kS + 0x54, FrameTrust::Scan}},
                   "\x0e\x80\x08"},
        // A return address the row leaves undefined: the outermost frame, and nothing is scanned.
        X86CfiCase{"ReturnAddressUndefined", kX86Stack, {}, "\x07\x08"},
        // A returns just past C's end, after a call that does not return: the call is C's last byte.
        X86CfiCase{"ReturnAddressJustPastTheCallersFunction",
                   {{0x4, kX86C + 0x100}, {0x8, 0x406000}},
                   {{kX86C + 0x100, kS + 8, FrameTrust::Cfi}, {0x406000, kS + 12, FrameTrust::Cfi}},
                   "\x0e\x08"},
        // A was interrupted (a signal frame): its caller's address is where it was, C's first byte, not
        // a return address after a call, so the row is the one there and not the byte before's.
        X86CfiCase{"ASignalFramesCallerIsWhereItWasInterrupted",
                   {{0x4, kX86C}, {0x8, 0x406000}},
                   {{kX86C, kS + 8, FrameTrust::Cfi}, {0x406000, kS + 12, FrameTrust::Cfi}},
                   "\x0e\x08", "zS"}),
    [](const auto& row) { return std::string(row.param.name); });

// An x86 dump needs no binary: the analysis follows ebp from the exception's context past the stale
// return address at the stack pointer, then scans past the end of the chain.
TEST(StackUnwind, TheAnalysisOfAnX86DumpFollowsItsFramePointerChain) {
  test::DumpPlan plan = test::TypicalCrash(CpuArchitecture::X86);
  const uint64_t program = plan.modules[0].base, kernel32 = plan.modules[2].base, ntdll = plan.modules[1].base;
  test::DumpThread& thread = plan.threads[1];
  const uint64_t sp = thread.stackStart + 8;
  thread.stack = test::StackOfPointers(CpuArchitecture::X86, {program + 0x1000, 0x1234, program + 0x3000, 0,
                                                              program + 0x2000, kernel32 + 0x12345, 0, ntdll + 0x34567});
  plan.exception.stackPointer = sp;
  plan.exception.registers[kFramePointerRegister] = sp + 4;
  const std::string bytes(test::BuildMinidump(plan).view());
  EXPECT_EQ(AnalyzeCrashDump(bytes).frames,
            (std::vector<std::string>{"QORAClient.exe+0x1a2b", "QORAClient.exe+0x2000", "kernel32.dll+0x12345",
                                      "ntdll.dll+0x34567"}));
  // Without a sane chain the frames are the scan's, the stale address among them.
  plan.exception.registers[kFramePointerRegister] = 0;
  EXPECT_EQ(AnalyzeCrashDump(std::string(test::BuildMinidump(plan).view())).frames,
            (std::vector<std::string>{"QORAClient.exe+0x1a2b", "QORAClient.exe+0x3000", "QORAClient.exe+0x2000",
                                      "kernel32.dll+0x12345", "ntdll.dll+0x34567"}));
}

// The registers come from the dump's exception context, for both architectures.
TEST(StackUnwind, TheReaderKeepsTheCrashingThreadsRegisters) {
  for (const CpuArchitecture cpu : {CpuArchitecture::X86, CpuArchitecture::X64}) {
    test::DumpPlan plan = test::TypicalCrash(cpu);
    for (size_t i = 0; i < kGeneralRegisters; ++i) plan.exception.registers[i] = 0x1000 + i;
    const MinidumpReading reading = ReadMinidump(test::BuildMinidump(plan).view());
    ASSERT_TRUE(reading.dump) << MinidumpErrorText(reading.error);
    const GeneralRegisters& registers = reading.dump->crashingThread.registers;
    const size_t kept = cpu == CpuArchitecture::X86 ? 8 : kGeneralRegisters;
    for (size_t i = 0; i < kGeneralRegisters; ++i) {
      const uint64_t expected = i == kStackPointerRegister ? plan.exception.stackPointer : i < kept ? 0x1000 + i : 0;
      EXPECT_EQ(registers[i], expected) << "register " << i << (cpu == CpuArchitecture::X86 ? " x86" : " x64");
    }
  }
}

}  // namespace
}  // namespace qora::collector
