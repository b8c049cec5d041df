#include "crash/minidump_reader.h"

#include <algorithm>
#include <array>

#include "crash/minidump_lists.h"

namespace qora::collector {

using minidump_detail::Fault;
using minidump_detail::FitsAddressSpace;
using minidump_detail::ListEntries;

namespace {

// MINIDUMP_HEADER, 32 bytes.
constexpr size_t kHeaderSize = 32;
constexpr uint32_t kSignature = 0x504D444D;  // "MDMP"
constexpr uint32_t kFormatVersion = 0xA793;
constexpr size_t kDirectoryEntrySize = 12;

enum StreamType : uint32_t {
  kThreadListStream = 3,
  kModuleListStream = 4,
  kMemoryListStream = 5,
  kExceptionStream = 6,
  kSystemInfoStream = 7,
};
constexpr std::array<uint32_t, 5> kStreamsRead = {kThreadListStream, kModuleListStream, kMemoryListStream,
                                                  kExceptionStream, kSystemInfoStream};

// MINIDUMP_SYSTEM_INFO, 56 bytes.
constexpr size_t kSystemInfoSize = 56;
constexpr uint16_t kArchitectureX86 = 0;
constexpr uint16_t kArchitectureX64 = 9;

// MINIDUMP_THREAD, 48 bytes.
constexpr size_t kThreadSize = 48;
constexpr size_t kThreadStack = 24;    // start address, then a location
constexpr size_t kThreadContext = 40;  // a location

// MINIDUMP_MEMORY_DESCRIPTOR, 16 bytes: start address, then a location.
constexpr size_t kMemoryRangeSize = 16;

// MINIDUMP_EXCEPTION_STREAM, 168 bytes.
constexpr size_t kExceptionStreamSize = 168;
constexpr size_t kExceptionCode = 8;
constexpr size_t kExceptionFlags = 12;
constexpr size_t kExceptionAddress = 24;
constexpr size_t kExceptionParameterCount = 32;
constexpr size_t kExceptionParameters = 40;
constexpr size_t kExceptionContext = 160;

// The registers taken from a CONTEXT, by architecture; the size is what reading them needs.
struct ContextLayout {
  uint32_t architectureFlag;  // the CONTEXT_i386 or CONTEXT_AMD64 bit of ContextFlags
  size_t flags, instructionPointer, stackPointer, pointerSize, size;
  std::array<size_t, 8> general;  // where eax to edi are; x64 keeps rax to r15 in order instead
};
constexpr ContextLayout kContextX86 = {0x00010000, 0, 184, 196, 4, 200, {176, 172, 168, 164, 196, 180, 160, 156}};
constexpr ContextLayout kContextX64 = {0x00100000, 48, 248, 152, 8, 256, {}};
constexpr size_t kContextX64Rax = 120;

MinidumpLocation LocationAt(ByteWindow record, size_t offset) {
  return MinidumpLocation{record.U32(offset), record.U32(offset + 4)};
}

// A memory range of the dump: the addresses it covers and where its bytes are in the file.
struct MemoryRange {
  uint64_t start = 0;
  ByteWindow bytes;

  bool Holds(uint64_t address) const { return address >= start && address - start < bytes.size(); }
};

struct Thread {
  uint32_t id = 0;
  MemoryRange stack;
};

// The parts of the dump being read, as the steps below find them.
class Reader {
 public:
  explicit Reader(ByteWindow file) : file_(file) {}

  Fault Read() {
    if (const Fault fault = ReadHeader()) return fault;
    if (const Fault fault = ReadDirectory()) return fault;
    if (const Fault fault = ReadSystemInfo()) return fault;
    if (const Fault fault = minidump_detail::ReadModuleList(file_, streams_[kModuleListStream], dump_.system.cpu,
                                                            dump_.modules)) {
      return fault;
    }
    if (const Fault fault = ReadThreadList()) return fault;
    if (const Fault fault = ReadMemoryList()) return fault;
    if (const Fault fault = ReadException()) return fault;
    return ReadCrashingThread();
  }

  Minidump& dump() { return dump_; }

 private:
  Fault ReadHeader() {
    const auto header = file_.Slice(0, kHeaderSize);
    if (!header) return MinidumpError::TooShort;
    if (header->U32(0) != kSignature) return MinidumpError::BadSignature;
    dump_.header.version = header->U32(4);
    if ((dump_.header.version & 0xFFFF) != kFormatVersion) return MinidumpError::BadVersion;
    streamCount_ = header->U32(8);
    directoryRva_ = header->U32(12);
    dump_.header.timeStamp = header->U32(20);
    dump_.header.flags = header->U64(24);
    if (streamCount_ > kMaxMinidumpStreams) return MinidumpError::TooManyStreams;
    return std::nullopt;
  }

  Fault ReadDirectory() {
    const auto directory = file_.Slice(directoryRva_, uint64_t{streamCount_} * kDirectoryEntrySize);
    if (!directory || (streamCount_ != 0 && directoryRva_ < kHeaderSize)) return MinidumpError::DirectoryOutOfRange;
    for (uint32_t i = 0; i < streamCount_; ++i) {
      const ByteWindow entry = *directory->Slice(i * kDirectoryEntrySize, kDirectoryEntrySize);
      const MinidumpStreamEntry stream{entry.U32(0), LocationAt(entry, 4)};
      const auto bytes = file_.Slice(stream.location.rva, stream.location.size);
      if (!bytes) return MinidumpError::StreamOutOfRange;
      dump_.header.streams.push_back(stream);
      if (std::find(kStreamsRead.begin(), kStreamsRead.end(), stream.type) == kStreamsRead.end()) continue;
      if (present_[stream.type]) return MinidumpError::DuplicateStream;
      present_[stream.type] = true;
      streams_[stream.type] = *bytes;
    }
    if (!present_[kSystemInfoStream]) return MinidumpError::MissingSystemInfo;
    if (!present_[kModuleListStream]) return MinidumpError::MissingModuleList;
    if (!present_[kThreadListStream]) return MinidumpError::MissingThreadList;
    if (!present_[kExceptionStream]) return MinidumpError::MissingException;
    return std::nullopt;
  }

  Fault ReadSystemInfo() {
    const ByteWindow info = streams_[kSystemInfoStream];
    if (info.size() < kSystemInfoSize) return MinidumpError::StreamTooShort;
    MinidumpSystem& system = dump_.system;
    system.processorArchitecture = info.U16(0);
    if (system.processorArchitecture == kArchitectureX86) {
      system.cpu = CpuArchitecture::X86;
    } else if (system.processorArchitecture == kArchitectureX64) {
      system.cpu = CpuArchitecture::X64;
    } else {
      return MinidumpError::UnsupportedArchitecture;
    }
    system.majorVersion = info.U32(8);
    system.minorVersion = info.U32(12);
    system.buildNumber = info.U32(16);
    system.platformId = info.U32(20);
    return std::nullopt;
  }

  // Every thread's stack and context must lie in the file, and no two threads share an id.
  Fault ReadThreadList() {
    ListEntries entries;
    if (const Fault fault = minidump_detail::ReadListEntries(streams_[kThreadListStream], kThreadSize,
                                                             kMaxMinidumpThreads, MinidumpError::TooManyThreads,
                                                             entries)) {
      return fault;
    }
    threads_.resize(entries.count);
    for (uint32_t i = 0; i < entries.count; ++i) {
      const ByteWindow record = entries[i];
      Thread& thread = threads_[i];
      thread.id = record.U32(0);
      const MinidumpLocation stack = LocationAt(record, kThreadStack + 8);
      thread.stack.start = record.U64(kThreadStack);
      const auto stackBytes = file_.Slice(stack.rva, stack.size);
      if (!stackBytes || !FitsAddressSpace(dump_.system.cpu, thread.stack.start, stack.size)) {
        return MinidumpError::ThreadStackOutOfRange;
      }
      thread.stack.bytes = *stackBytes;
      const MinidumpLocation context = LocationAt(record, kThreadContext);
      if (!file_.Holds(context.rva, context.size)) return MinidumpError::ThreadContextOutOfRange;
    }
    std::vector<uint32_t> ids;
    for (const Thread& thread : threads_) ids.push_back(thread.id);
    std::sort(ids.begin(), ids.end());
    if (std::adjacent_find(ids.begin(), ids.end()) != ids.end()) return MinidumpError::DuplicateThread;
    dump_.threadCount = entries.count;
    return std::nullopt;
  }

  // The memory list is optional; when present, its ranges must lie in the file and not overlap.
  Fault ReadMemoryList() {
    if (!present_[kMemoryListStream]) return std::nullopt;
    ListEntries entries;
    if (const Fault fault = minidump_detail::ReadListEntries(streams_[kMemoryListStream], kMemoryRangeSize,
                                                             kMaxMinidumpMemoryRanges,
                                                             MinidumpError::TooManyMemoryRanges, entries)) {
      return fault;
    }
    memory_.resize(entries.count);
    for (uint32_t i = 0; i < entries.count; ++i) {
      const ByteWindow record = entries[i];
      const MinidumpLocation location = LocationAt(record, 8);
      memory_[i].start = record.U64(0);
      const auto bytes = file_.Slice(location.rva, location.size);
      if (!bytes || !FitsAddressSpace(dump_.system.cpu, memory_[i].start, location.size)) {
        return MinidumpError::MemoryRangeOutOfRange;
      }
      if (location.size == 0) return MinidumpError::MemoryRangeEmpty;
      memory_[i].bytes = *bytes;
    }
    std::vector<MemoryRange> byStart = memory_;
    std::sort(byStart.begin(), byStart.end(), [](const auto& a, const auto& b) { return a.start < b.start; });
    for (size_t i = 1; i < byStart.size(); ++i) {
      if (byStart[i - 1].start + byStart[i - 1].bytes.size() > byStart[i].start) {
        return MinidumpError::MemoryRangesOverlap;
      }
    }
    return std::nullopt;
  }

  Fault ReadException() {
    const ByteWindow stream = streams_[kExceptionStream];
    if (stream.size() < kExceptionStreamSize) return MinidumpError::StreamTooShort;
    MinidumpException& exception = dump_.exception;
    exception.threadId = stream.U32(0);
    exception.code = stream.U32(kExceptionCode);
    exception.flags = stream.U32(kExceptionFlags);
    exception.address = stream.U64(kExceptionAddress);
    const uint32_t parameterCount = stream.U32(kExceptionParameterCount);
    if (parameterCount > kMaxExceptionParameters) return MinidumpError::TooManyExceptionParameters;
    for (uint32_t i = 0; i < parameterCount; ++i) {
      exception.parameters.push_back(stream.U64(kExceptionParameters + 8 * i));
    }
    exceptionContext_ = LocationAt(stream, kExceptionContext);
    return std::nullopt;
  }

  // The context's own flags say which code was running. A 32-bit client on 64-bit Windows is dumped
  // with the machine's system information (x64) and an x86 context: its pointers, and so its stack,
  // are 32-bit, and the dump is read as the process's architecture. An x86 machine never runs x64
  // code, so an x86 dump must hold an x86 context.
  // The layout to read the context with; none, and the reason in `fault`, when it is not usable.
  const ContextLayout* ChooseContextLayout(ByteWindow context, MinidumpError& fault) {
    const auto holds = [&context](const ContextLayout& candidate) {
      return context.size() >= candidate.size && (context.U32(candidate.flags) & candidate.architectureFlag) != 0;
    };
    if (dump_.system.cpu == CpuArchitecture::X64 && holds(kContextX64)) return &kContextX64;
    if (holds(kContextX86)) {
      dump_.system.cpu = CpuArchitecture::X86;
      return &kContextX86;
    }
    const ContextLayout& expected = dump_.system.cpu == CpuArchitecture::X86 ? kContextX86 : kContextX64;
    fault = context.size() < expected.size ? MinidumpError::ContextTooSmall : MinidumpError::ContextArchitectureMismatch;
    return nullptr;
  }

  // The crashing thread's registers come from the exception stream's context, taken where the
  // exception happened; its stack from its own descriptor, or else from the memory list.
  Fault ReadCrashingThread() {
    const auto thread = std::find_if(threads_.begin(), threads_.end(),
                                     [&](const Thread& t) { return t.id == dump_.exception.threadId; });
    if (thread == threads_.end()) return MinidumpError::ExceptionThreadMissing;
    CrashingThread& crashing = dump_.crashingThread;
    crashing.id = thread->id;

    const auto context = file_.Slice(exceptionContext_.rva, exceptionContext_.size);
    if (!context) return MinidumpError::ContextOutOfRange;
    MinidumpError unusable = MinidumpError::ContextArchitectureMismatch;
    const ContextLayout* chosen = ChooseContextLayout(*context, unusable);
    if (chosen == nullptr) return unusable;
    const ContextLayout layout = *chosen;
    if (layout.pointerSize == 4) {
      crashing.instructionPointer = context->U32(layout.instructionPointer);
      crashing.stackPointer = context->U32(layout.stackPointer);
      for (size_t i = 0; i < layout.general.size(); ++i) crashing.registers[i] = context->U32(layout.general[i]);
    } else {
      crashing.instructionPointer = context->U64(layout.instructionPointer);
      crashing.stackPointer = context->U64(layout.stackPointer);
      for (size_t i = 0; i < kGeneralRegisters; ++i) crashing.registers[i] = context->U64(kContextX64Rax + 8 * i);
    }

    MemoryRange stack = thread->stack;
    if (stack.bytes.size() == 0) {
      const auto holder = std::find_if(memory_.begin(), memory_.end(),
                                       [&](const MemoryRange& range) { return range.Holds(crashing.stackPointer); });
      if (holder != memory_.end()) stack = *holder;
    }
    const uint64_t from = stack.Holds(crashing.stackPointer) ? crashing.stackPointer - stack.start : 0;
    const uint64_t length = std::min<uint64_t>(stack.bytes.size() - from, kMaxStackBytes);
    const ByteWindow kept = *stack.bytes.Slice(from, length);
    crashing.stackStart = stack.start + from;
    crashing.stack.assign(kept.data(), kept.data() + kept.size());
    return std::nullopt;
  }

  ByteWindow file_;
  Minidump dump_;
  uint32_t streamCount_ = 0;
  uint32_t directoryRva_ = 0;
  std::array<bool, kSystemInfoStream + 1> present_{};
  std::array<ByteWindow, kSystemInfoStream + 1> streams_{};
  std::vector<Thread> threads_;
  std::vector<MemoryRange> memory_;
  MinidumpLocation exceptionContext_;
};

}  // namespace

namespace minidump_detail {

Fault ReadListEntries(ByteWindow stream, size_t recordSize, uint32_t limit, MinidumpError tooMany, ListEntries& entries) {
  if (stream.size() < 4) return MinidumpError::StreamTooShort;
  entries.count = stream.U32(0);
  if (entries.count > limit) return tooMany;
  const auto records = stream.Slice(4, uint64_t{entries.count} * recordSize);
  if (!records) return MinidumpError::StreamTooShort;
  entries.records = *records;
  entries.recordSize = recordSize;
  return std::nullopt;
}

}  // namespace minidump_detail

const MinidumpModule* Minidump::ModuleAt(uint64_t address) const {
  for (const MinidumpModule& module : modules) {
    if (module.Contains(address)) return &module;
  }
  return nullptr;
}

MinidumpReading ReadMinidump(const uint8_t* data, size_t size) {
  Reader reader(ByteWindow(data, size));
  MinidumpReading reading;
  if (const Fault fault = reader.Read()) {
    reading.error = *fault;
  } else {
    reading.dump = std::move(reader.dump());
  }
  return reading;
}

MinidumpReading ReadMinidump(std::string_view bytes) {
  return ReadMinidump(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

std::string_view MinidumpErrorText(MinidumpError error) {
  switch (error) {
    case MinidumpError::TooShort: return "shorter than a minidump header";
    case MinidumpError::BadSignature: return "not a minidump";
    case MinidumpError::BadVersion: return "unknown minidump version";
    case MinidumpError::TooManyStreams: return "too many streams";
    case MinidumpError::DirectoryOutOfRange: return "stream directory out of range";
    case MinidumpError::StreamOutOfRange: return "stream out of range";
    case MinidumpError::DuplicateStream: return "stream given twice";
    case MinidumpError::MissingSystemInfo: return "no system information";
    case MinidumpError::MissingModuleList: return "no module list";
    case MinidumpError::MissingThreadList: return "no thread list";
    case MinidumpError::MissingException: return "no exception";
    case MinidumpError::StreamTooShort: return "stream too short";
    case MinidumpError::UnsupportedArchitecture: return "unsupported processor architecture";
    case MinidumpError::TooManyModules: return "too many modules";
    case MinidumpError::ModuleNameOutOfRange: return "module name out of range";
    case MinidumpError::ModuleNameTooLong: return "module name too long";
    case MinidumpError::ModuleNameInvalid: return "module name invalid";
    case MinidumpError::CodeViewOutOfRange: return "codeview record out of range";
    case MinidumpError::ModuleEmpty: return "module of size zero";
    case MinidumpError::ModuleRangeInvalid: return "module outside the address space";
    case MinidumpError::ModulesOverlap: return "modules overlap";
    case MinidumpError::TooManyThreads: return "too many threads";
    case MinidumpError::DuplicateThread: return "thread id given twice";
    case MinidumpError::ThreadStackOutOfRange: return "thread stack out of range";
    case MinidumpError::ThreadContextOutOfRange: return "thread context out of range";
    case MinidumpError::TooManyMemoryRanges: return "too many memory ranges";
    case MinidumpError::MemoryRangeOutOfRange: return "memory range out of range";
    case MinidumpError::MemoryRangeEmpty: return "memory range of size zero";
    case MinidumpError::MemoryRangesOverlap: return "memory ranges overlap";
    case MinidumpError::TooManyExceptionParameters: return "too many exception parameters";
    case MinidumpError::ExceptionThreadMissing: return "exception thread not in the thread list";
    case MinidumpError::ContextOutOfRange: return "exception context out of range";
    case MinidumpError::ContextTooSmall: return "exception context too small";
    case MinidumpError::ContextArchitectureMismatch: return "exception context of another architecture";
  }
  return "unknown error";
}

}  // namespace qora::collector
