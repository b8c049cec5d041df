#include "crash/pe_unwind_info.h"

#include <algorithm>

namespace qora::collector {
namespace {

constexpr uint16_t kDosMagic = 0x5A4D;        // "MZ"
constexpr uint32_t kPeSignature = 0x00004550;  // "PE\0\0"
constexpr uint16_t kMachineAmd64 = 0x8664;
constexpr uint16_t kPe32PlusMagic = 0x20B;
constexpr size_t kDosHeaderSize = 0x40;
constexpr size_t kNewHeaderAt = 0x3C;
constexpr size_t kFileHeaderSize = 20;
constexpr size_t kOptionalSizeOfImage = 56;
constexpr size_t kOptionalDirectoryCount = 108;
constexpr size_t kOptionalDirectories = 112;
constexpr size_t kExceptionDirectory = 3;
constexpr size_t kSectionHeaderSize = 40;
// The format allows at most 96 sections; a count past it is not an image a linker wrote.
constexpr uint16_t kMaxSections = 96;

// How many 2-byte slots a code spans, for the version that wrote it; 0 for a code not known.
size_t SlotsOf(UnwindOp op, uint8_t info, uint8_t version) {
  switch (op) {
    case UnwindOp::PushNonvol:
    case UnwindOp::AllocSmall:
    case UnwindOp::SetFpreg:
    case UnwindOp::PushMachframe: return 1;
    case UnwindOp::AllocLarge: return info == 0 ? 2 : info == 1 ? 3 : 0;
    case UnwindOp::SaveNonvol:
    case UnwindOp::SaveXmm128: return 2;
    case UnwindOp::SaveNonvolFar:
    case UnwindOp::SaveXmm128Far: return 3;
    case UnwindOp::Epilog: return version == 2 ? 1 : 0;
  }
  return 0;
}

}  // namespace

std::optional<PeUnwindTables> PeUnwindTables::Read(std::string_view bytes) {
  const ByteWindow image(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  const auto dos = image.Slice(0, kDosHeaderSize);
  if (!dos || dos->U16(0) != kDosMagic) return std::nullopt;
  const uint32_t peAt = dos->U32(kNewHeaderAt);
  const auto file = image.Slice(uint64_t{peAt} + 4, kFileHeaderSize);
  if (!file || image.U32(peAt) != kPeSignature || file->U16(0) != kMachineAmd64) return std::nullopt;
  const uint16_t sectionCount = file->U16(2);
  const uint16_t optionalSize = file->U16(16);
  if (sectionCount > kMaxSections || optionalSize < kOptionalDirectories) return std::nullopt;
  const uint64_t optionalAt = uint64_t{peAt} + 4 + kFileHeaderSize;
  const auto optional = image.Slice(optionalAt, optionalSize);
  if (!optional || optional->U16(0) != kPe32PlusMagic) return std::nullopt;

  PeUnwindTables tables;
  tables.timeStamp_ = file->U32(4);
  tables.sizeOfImage_ = optional->U32(kOptionalSizeOfImage);
  const auto headers = image.Slice(optionalAt + optionalSize, uint64_t{sectionCount} * kSectionHeaderSize);
  if (!headers) return std::nullopt;
  for (uint16_t i = 0; i < sectionCount; ++i) {
    const ByteWindow header = *headers->Slice(uint64_t{i} * kSectionHeaderSize, kSectionHeaderSize);
    const uint32_t rawSize = header.U32(16);
    const uint32_t rawAt = header.U32(20);
    if (rawAt >= image.size()) continue;  // a section with no bytes in the file, such as .bss
    // A file cut short keeps the part of the section it still holds.
    const uint64_t kept = std::min<uint64_t>(rawSize, image.size() - rawAt);
    tables.sections_.push_back(Section{header.U32(12), *image.Slice(rawAt, kept)});
  }

  const uint32_t directoryCount = optional->U32(kOptionalDirectoryCount);
  const uint64_t directoryAt = kOptionalDirectories + 8 * kExceptionDirectory;
  if (directoryCount > kExceptionDirectory && optional->Holds(directoryAt, 8)) {
    const uint32_t pdataRva = optional->U32(directoryAt);
    const uint32_t pdataSize = optional->U32(directoryAt + 4);
    if (const auto pdata = tables.AtMost(pdataRva, pdataSize)) {
      tables.functions_ = *pdata->Slice(0, pdata->size() - pdata->size() % kRuntimeFunctionSize);
      tables.complete_ = pdata->size() == pdataSize;
    }
  } else {
    tables.complete_ = true;  // no .pdata at all: an image whose every function is a leaf
  }
  return tables;
}

std::optional<ByteWindow> PeUnwindTables::AtMost(uint32_t rva, uint32_t length) const {
  for (const Section& section : sections_) {
    if (rva < section.virtualAddress || rva - section.virtualAddress >= section.bytes.size()) continue;
    const uint64_t from = rva - section.virtualAddress;
    return section.bytes.Slice(from, std::min<uint64_t>(length, section.bytes.size() - from));
  }
  return std::nullopt;
}

std::optional<ByteWindow> PeUnwindTables::At(uint32_t rva, uint32_t length) const {
  const auto bytes = AtMost(rva, length);
  if (!bytes || bytes->size() != length) return std::nullopt;
  return bytes;
}

RuntimeFunction PeUnwindTables::FunctionEntry(size_t index) const {
  const ByteWindow entry = *functions_.Slice(index * kRuntimeFunctionSize, kRuntimeFunctionSize);
  return RuntimeFunction{entry.U32(0), entry.U32(4), entry.U32(8)};
}

std::optional<RuntimeFunction> PeUnwindTables::FunctionAt(uint32_t rva) const {
  // The last entry that begins at or before the address.
  size_t low = 0, high = functionCount();
  while (low < high) {
    const size_t middle = low + (high - low) / 2;
    if (FunctionEntry(middle).begin <= rva) {
      low = middle + 1;
    } else {
      high = middle;
    }
  }
  if (low == 0) return std::nullopt;
  RuntimeFunction function = FunctionEntry(low - 1);
  if (rva >= function.end) return std::nullopt;
  // An odd unwind address names another entry, whose unwind information this range shares.
  if (function.unwindInfo & 1) {
    const auto shared = At(function.unwindInfo & ~uint32_t{1}, kRuntimeFunctionSize);
    if (!shared) return std::nullopt;
    function.unwindInfo = shared->U32(8);
    if (function.unwindInfo & 1) return std::nullopt;
  }
  return function;
}

std::optional<UnwindInfo> PeUnwindTables::UnwindInfoAt(uint32_t rva) const {
  // The longest record (255 codes padded, then a chained entry) must not wrap the address space.
  if (rva > UINT32_MAX - 4 - 2 * 256 - kRuntimeFunctionSize) return std::nullopt;
  const auto head = At(rva, 4);
  if (!head) return std::nullopt;
  UnwindInfo info;
  info.version = head->U8(0) & 0x7;
  info.flags = head->U8(0) >> 3;
  info.prologSize = head->U8(1);
  const uint8_t slotCount = head->U8(2);
  info.frameRegister = head->U8(3) & 0xF;
  info.frameOffset = uint32_t{16} * (head->U8(3) >> 4);
  if (info.version != 1 && info.version != 2) return std::nullopt;

  // The slots are padded to an even count; a chained entry follows them.
  const uint32_t slotBytes = 2 * ((slotCount + 1u) & ~1u);
  const bool chained = (info.flags & kUnwindFlagChainInfo) != 0;
  const auto body = At(rva + 4, slotBytes + (chained ? kRuntimeFunctionSize : 0));
  if (!body) return std::nullopt;
  for (size_t slot = 0; slot < slotCount;) {
    UnwindCode code;
    code.prologOffset = body->U8(2 * slot);
    const uint8_t opAndInfo = body->U8(2 * slot + 1);
    code.op = static_cast<UnwindOp>(opAndInfo & 0xF);
    code.info = opAndInfo >> 4;
    const size_t slots = SlotsOf(code.op, code.info, info.version);
    if (slots == 0 || slot + slots > slotCount) return std::nullopt;
    const uint32_t next = slots > 1 ? body->U16(2 * slot + 2) : 0;
    const uint32_t nextTwo = slots == 3 ? body->U32(2 * slot + 2) : 0;
    switch (code.op) {
      case UnwindOp::AllocLarge: code.value = code.info == 0 ? next * 8 : nextTwo; break;
      case UnwindOp::AllocSmall: code.value = uint32_t{code.info} * 8 + 8; break;
      case UnwindOp::SaveNonvol: code.value = next * 8; break;
      case UnwindOp::SaveXmm128: code.value = next * 16; break;
      case UnwindOp::SaveNonvolFar:
      case UnwindOp::SaveXmm128Far: code.value = nextTwo; break;
      default: break;
    }
    info.codes.push_back(code);
    slot += slots;
  }
  if (chained) {
    const ByteWindow entry = *body->Slice(slotBytes, kRuntimeFunctionSize);
    info.chained = RuntimeFunction{entry.U32(0), entry.U32(4), entry.U32(8)};
  }
  return info;
}

}  // namespace qora::collector
