#include "minidump_builder.h"

namespace qora::test {
namespace {

constexpr uint32_t kSignature = 0x504D444D;  // "MDMP"
constexpr uint32_t kVersion = 0xA793;
constexpr size_t kHeaderBytes = 32;
constexpr size_t kDirectoryEntryBytes = 12;
constexpr size_t kModuleBytes = 108;
constexpr size_t kThreadBytes = 48;
constexpr size_t kMemoryRangeBytes = 16;
constexpr size_t kExceptionStreamBytes = 168;
constexpr size_t kSystemInfoBytes = 56;
constexpr uint32_t kFixedFileInfoSignature = 0xFEEF04BD;

// The two CONTEXT layouts: size, ContextFlags (architecture bit and its full set of registers), and
// where the instruction and stack pointers are.
struct ContextShape {
  size_t size, flagsAt;
  uint32_t flags;
  size_t instructionPointerAt, stackPointerAt, pointerSize;
  std::array<size_t, 16> general;  // where each general register is, in the processor's numbering
};
constexpr ContextShape kX86Context = {716,  kContextFlagsX86, 0x00010007, 184, 196, 4,
                                      {176, 172, 168, 164, 196, 180, 160, 156}};
constexpr ContextShape kX64Context = {1232, kContextFlagsX64, 0x0010000B, 248, 152, 8,
                                      {120, 128, 136, 144, 152, 160, 168, 176, 184, 192, 200, 208, 216, 224, 232, 240}};

class Writer {
 public:
  explicit Writer(BuiltDump& dump) : bytes_(dump.bytes), dump_(dump) {}

  // Room for `size` zero bytes at the next 4-byte boundary; its offset.
  size_t Reserve(size_t size) {
    bytes_.resize((bytes_.size() + 3) & ~size_t{3});
    const size_t at = bytes_.size();
    bytes_.resize(at + size);
    return at;
  }
  size_t Append(const std::vector<uint8_t>& data) {
    const size_t at = Reserve(data.size());
    std::copy(data.begin(), data.end(), bytes_.begin() + static_cast<std::ptrdiff_t>(at));
    return at;
  }
  size_t AppendString(const std::u16string& text) {
    const size_t at = Reserve(4 + 2 * text.size() + 2);
    dump_.Put32(at, static_cast<uint32_t>(2 * text.size()));
    for (size_t i = 0; i < text.size(); ++i) dump_.Put16(at + 4 + 2 * i, text[i]);
    return at;
  }
  size_t AppendContext(CpuArchitecture cpu, uint64_t instructionPointer, uint64_t stackPointer,
                       const collector::GeneralRegisters& registers = {}) {
    const ContextShape& shape = cpu == CpuArchitecture::X86 ? kX86Context : kX64Context;
    const size_t at = Reserve(shape.size);
    dump_.Put32(at + shape.flagsAt, shape.flags);
    for (size_t i = 0; i < registers.size(); ++i) {
      if (shape.pointerSize == 4 && i < 8) dump_.Put32(at + shape.general[i], static_cast<uint32_t>(registers[i]));
      if (shape.pointerSize == 8) dump_.Put64(at + shape.general[i], registers[i]);
    }
    if (shape.pointerSize == 4) {
      dump_.Put32(at + shape.instructionPointerAt, static_cast<uint32_t>(instructionPointer));
      dump_.Put32(at + shape.stackPointerAt, static_cast<uint32_t>(stackPointer));
    } else {
      dump_.Put64(at + shape.instructionPointerAt, instructionPointer);
      dump_.Put64(at + shape.stackPointerAt, stackPointer);
    }
    return at;
  }
  // A location descriptor: size, then offset.
  void PutLocation(size_t at, size_t size, size_t rva) {
    dump_.Put32(at, static_cast<uint32_t>(size));
    dump_.Put32(at + 4, static_cast<uint32_t>(rva));
  }
  size_t size() const { return bytes_.size(); }

 private:
  std::vector<uint8_t>& bytes_;
  BuiltDump& dump_;
};

}  // namespace

uint32_t BuiltDump::Get32(size_t at) const {
  return static_cast<uint32_t>(bytes.at(at) | bytes.at(at + 1) << 8 | bytes.at(at + 2) << 16) |
         static_cast<uint32_t>(bytes.at(at + 3)) << 24;
}
void BuiltDump::Put16(size_t at, uint16_t value) {
  bytes.at(at) = static_cast<uint8_t>(value);
  bytes.at(at + 1) = static_cast<uint8_t>(value >> 8);
}
void BuiltDump::Put32(size_t at, uint32_t value) {
  Put16(at, static_cast<uint16_t>(value));
  Put16(at + 2, static_cast<uint16_t>(value >> 16));
}
void BuiltDump::Put64(size_t at, uint64_t value) {
  Put32(at, static_cast<uint32_t>(value));
  Put32(at + 4, static_cast<uint32_t>(value >> 32));
}

BuiltDump BuildMinidump(const DumpPlan& plan) {
  BuiltDump dump;
  Writer out(dump);
  std::vector<uint32_t> types = {kSystemInfoStream, kModuleListStream, kThreadListStream};
  if (!plan.memory.empty()) types.push_back(kMemoryListStream);
  types.push_back(kExceptionStream);

  out.Reserve(kHeaderBytes);
  dump.Put32(0, kSignature);
  dump.Put32(4, kVersion);
  dump.Put32(kHeaderStreamCount, static_cast<uint32_t>(types.size()));
  dump.directory = out.Reserve(types.size() * kDirectoryEntryBytes);
  dump.Put32(kHeaderDirectoryRva, static_cast<uint32_t>(dump.directory));
  for (size_t i = 0; i < types.size(); ++i) dump.directoryEntry[types[i]] = dump.directory + i * kDirectoryEntryBytes;

  const auto beginStream = [&](uint32_t type, size_t size) {
    const size_t at = out.Reserve(size);
    dump.stream[type] = at;
    dump.Put32(dump.directoryEntry[type] + kDirectoryEntryType, type);
    out.PutLocation(dump.directoryEntry[type] + kDirectoryEntrySize, size, at);
    return at;
  };

  const size_t system = beginStream(kSystemInfoStream, kSystemInfoBytes);
  dump.Put16(system + kSystemProcessorArchitecture, plan.cpu == CpuArchitecture::X86 ? 0 : 9);
  dump.Put32(system + 8, plan.osMajor);
  dump.Put32(system + 12, plan.osMinor);
  dump.Put32(system + 16, plan.osBuild);
  dump.Put32(system + 20, 2);  // the NT family

  const size_t modules = beginStream(kModuleListStream, 4 + plan.modules.size() * kModuleBytes);
  dump.Put32(modules, static_cast<uint32_t>(plan.modules.size()));
  for (size_t i = 0; i < plan.modules.size(); ++i) {
    const DumpModule& module = plan.modules[i];
    const size_t at = modules + 4 + i * kModuleBytes;
    dump.module.push_back(at);
    dump.Put64(at + kModuleBase, module.base);
    dump.Put32(at + kModuleSize, module.size);
    dump.Put32(at + 16, module.timeStamp);
    if (module.version) {
      const auto& v = *module.version;
      dump.Put32(at + 24, kFixedFileInfoSignature);
      dump.Put32(at + 32, static_cast<uint32_t>(v[0] << 16 | v[1]));
      dump.Put32(at + 36, static_cast<uint32_t>(v[2] << 16 | v[3]));
    }
  }
  for (size_t i = 0; i < plan.modules.size(); ++i) {
    const size_t name = out.AppendString(plan.modules[i].name);
    dump.moduleName.push_back(name);
    dump.Put32(dump.module[i] + kModuleNameRva, static_cast<uint32_t>(name));
    if (!plan.modules[i].codeView.empty()) {
      out.PutLocation(dump.module[i] + kModuleCodeViewSize, plan.modules[i].codeView.size(),
                      out.Append(plan.modules[i].codeView));
    }
  }

  const size_t threads = beginStream(kThreadListStream, 4 + plan.threads.size() * kThreadBytes);
  dump.Put32(threads, static_cast<uint32_t>(plan.threads.size()));
  for (size_t i = 0; i < plan.threads.size(); ++i) dump.thread.push_back(threads + 4 + i * kThreadBytes);
  for (size_t i = 0; i < plan.threads.size(); ++i) {
    const DumpThread& thread = plan.threads[i];
    const size_t at = dump.thread[i];
    dump.Put32(at + kThreadId, thread.id);
    dump.Put64(at + kThreadStackStart, thread.stackStart);
    if (!thread.stack.empty()) out.PutLocation(at + kThreadStackSize, thread.stack.size(), out.Append(thread.stack));
    const size_t context = out.AppendContext(plan.cpu, thread.instructionPointer, thread.stackPointer);
    out.PutLocation(at + kThreadContextSize, out.size() - context, context);
  }

  if (!plan.memory.empty()) {
    const size_t memory = beginStream(kMemoryListStream, 4 + plan.memory.size() * kMemoryRangeBytes);
    dump.Put32(memory, static_cast<uint32_t>(plan.memory.size()));
    for (size_t i = 0; i < plan.memory.size(); ++i) {
      const size_t at = memory + 4 + i * kMemoryRangeBytes;
      dump.memoryRange.push_back(at);
      dump.Put64(at + kMemoryRangeStart, plan.memory[i].start);
      out.PutLocation(at + kMemoryRangeSize, plan.memory[i].bytes.size(), out.Append(plan.memory[i].bytes));
    }
  }

  const DumpException& exception = plan.exception;
  const size_t stream = beginStream(kExceptionStream, kExceptionStreamBytes);
  dump.Put32(stream + kExceptionThreadId, exception.threadId);
  dump.Put32(stream + 8, exception.code);
  dump.Put64(stream + 24, exception.address);
  dump.Put32(stream + kExceptionParameterCount, static_cast<uint32_t>(exception.parameters.size()));
  for (size_t i = 0; i < exception.parameters.size(); ++i) dump.Put64(stream + 40 + 8 * i, exception.parameters[i]);
  dump.exceptionContext =
      out.AppendContext(plan.cpu, exception.instructionPointer, exception.stackPointer, exception.registers);
  out.PutLocation(stream + kExceptionContextSize, out.size() - dump.exceptionContext, dump.exceptionContext);
  return dump;
}

std::vector<uint8_t> StackOfPointers(CpuArchitecture cpu, const std::vector<uint64_t>& values) {
  const size_t size = cpu == CpuArchitecture::X86 ? 4 : 8;
  std::vector<uint8_t> bytes;
  for (uint64_t value : values) {
    for (size_t i = 0; i < size; ++i) bytes.push_back(static_cast<uint8_t>(value >> (8 * i)));
  }
  return bytes;
}

std::vector<uint8_t> RsdsRecord(const std::array<uint8_t, 16>& guid, uint32_t age, std::string_view pdbName) {
  std::vector<uint8_t> record = {'R', 'S', 'D', 'S'};
  record.insert(record.end(), guid.begin(), guid.end());
  for (int i = 0; i < 4; ++i) record.push_back(static_cast<uint8_t>(age >> (8 * i)));
  record.insert(record.end(), pdbName.begin(), pdbName.end());
  record.push_back(0);
  return record;
}

DumpPlan TypicalCrash(CpuArchitecture cpu) {
  const bool x86 = cpu == CpuArchitecture::X86;
  const uint64_t program = x86 ? 0x00400000 : 0x140000000;
  const uint64_t ntdll = x86 ? 0x77000000 : 0x7FFE10000000;
  const uint64_t kernel32 = x86 ? 0x76000000 : 0x7FFE0F000000;
  const uint64_t stackStart = x86 ? 0x0019F000 : 0x000000AFEF00;

  DumpPlan plan;
  plan.cpu = cpu;
  plan.modules = {
      {program, 0x50000, u"C:\\Program Files\\QORA\\QORAClient.exe", std::array<uint16_t, 4>{4, 2, 1, 907},
       0x65A1B2C3,
       RsdsRecord({0x33, 0x22, 0x11, 0x00, 0x55, 0x44, 0x77, 0x66, 0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF}, 2,
                  "D:\\build\\QORAClient.pdb")},
      {ntdll, 0x1F8000, u"C:\\Windows\\System32\\ntdll.dll", std::array<uint16_t, 4>{10, 0, 19041, 3636}, 0x12345678,
       {}},
      {kernel32, 0xC0000, u"C:\\Windows\\System32\\kernel32.dll", std::nullopt, 0x23456789, {}},
  };
  const uint64_t crashAddress = program + 0x1A2B;
  // Below the stack pointer: a stale address the scan must not show. Above it: a number, two return
  // addresses, a zero and a third.
  const uint64_t stackPointer = stackStart + 2 * (x86 ? 4 : 8);
  plan.threads = {
      {0x2A4, stackStart + 0x10000, StackOfPointers(cpu, {ntdll + 0x100, 7}), ntdll + 0x200, stackStart + 0x10000},
      {0x1F0, stackStart,
       StackOfPointers(cpu, {program + 0x1000, 0x1234, 0x1234, program + 0x2000, kernel32 + 0x12345, 0,
                             ntdll + 0x34567}),
       ntdll + 0x300, stackPointer},
  };
  plan.exception = {0x1F0, 0xC0000005, crashAddress, {1, 0}, crashAddress, stackPointer};
  return plan;
}

}  // namespace qora::test
