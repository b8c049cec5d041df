#include "crash/pe_cfi_sections.h"

#include <algorithm>
#include <cstring>

namespace qora::collector {
namespace {

constexpr uint16_t kDosMagic = 0x5A4D;        // "MZ"
constexpr uint32_t kPeSignature = 0x00004550;  // "PE\0\0"
constexpr uint16_t kPe32Magic = 0x10B;
constexpr uint16_t kPe32PlusMagic = 0x20B;
constexpr uint64_t kSectionHeaderBytes = 40;
constexpr uint64_t kCoffSymbolBytes = 18;
constexpr uint16_t kMaxSections = 96;  // the Windows loader's own limit

struct Wanted {
  const char* name;
  CfiFormat format;
};
constexpr Wanted kWanted[] = {{".eh_frame", CfiFormat::kEhFrame}, {".debug_frame", CfiFormat::kDebugFrame}};

// The section's name, when it is one of those wanted: in the header's eight bytes, or as "/<decimal>"
// an offset in the COFF string table.
const Wanted* WantedSection(const symbols::ByteSource& file, const uint8_t raw[8], uint64_t stringTable) {
  char name[16] = {};
  std::memcpy(name, raw, 8);
  if (name[0] == '/' && stringTable != 0) {
    uint64_t offset = 0;
    for (size_t i = 1; i < 8 && name[i] != 0; ++i) {
      if (name[i] < '0' || name[i] > '9') return nullptr;
      offset = offset * 10 + static_cast<uint64_t>(name[i] - '0');
    }
    // The longest wanted name and its NUL; a file that ends sooner holds a shorter name.
    std::memset(name, 0, sizeof name);
    const uint64_t at = stringTable + offset;
    if (at >= file.Size()) return nullptr;
    const size_t length = static_cast<size_t>(std::min<uint64_t>(sizeof name - 1, file.Size() - at));
    if (!file.Read(at, name, length)) return nullptr;
  }
  for (const Wanted& wanted : kWanted) {
    if (std::strcmp(name, wanted.name) == 0) return &wanted;
  }
  return nullptr;
}

}  // namespace

std::optional<PeCfi> ReadPeCfi(const symbols::ByteSource& file, uint64_t maxBytes) {
  uint16_t mz = 0, magic = 0, sectionCount = 0, optionalSize = 0;
  uint32_t peAt = 0, signature = 0, symbolTable = 0, symbolCount = 0;
  if (!symbols::ReadU16(file, 0, mz) || mz != kDosMagic || !symbols::ReadU32(file, 0x3C, peAt) ||
      !symbols::ReadU32(file, peAt, signature) || signature != kPeSignature) {
    return std::nullopt;
  }
  PeCfi cfi;
  const uint64_t coff = uint64_t{peAt} + 4;
  const uint64_t optional = coff + 20;
  if (!symbols::ReadU16(file, coff, cfi.machine) || !symbols::ReadU16(file, coff + 2, sectionCount) ||
      !symbols::ReadU32(file, coff + 4, cfi.timeStamp) || !symbols::ReadU32(file, coff + 8, symbolTable) ||
      !symbols::ReadU32(file, coff + 12, symbolCount) || !symbols::ReadU16(file, coff + 16, optionalSize) ||
      !symbols::ReadU16(file, optional, magic) || sectionCount > kMaxSections) {
    return std::nullopt;
  }
  if (magic == kPe32Magic) {
    uint32_t base = 0;
    if (optionalSize < 60 || !symbols::ReadU32(file, optional + 28, base)) return std::nullopt;
    cfi.imageBase = base;
    cfi.addressSize = 4;
  } else if (magic == kPe32PlusMagic) {
    uint32_t low = 0, high = 0;
    if (optionalSize < 60 || !symbols::ReadU32(file, optional + 24, low) ||
        !symbols::ReadU32(file, optional + 28, high)) {
      return std::nullopt;
    }
    cfi.imageBase = (uint64_t{high} << 32) | low;
    cfi.addressSize = 8;
  } else {
    return std::nullopt;
  }
  if (!symbols::ReadU32(file, optional + 56, cfi.sizeOfImage)) return std::nullopt;

  // The COFF string table follows the symbol table; images keep it for their long section names.
  const uint64_t stringTable = symbolTable == 0 ? 0 : uint64_t{symbolTable} + uint64_t{symbolCount} * kCoffSymbolBytes;
  const uint64_t table = optional + optionalSize;
  uint64_t budget = maxBytes;
  for (uint16_t i = 0; i < sectionCount; ++i) {
    uint8_t header[kSectionHeaderBytes];
    if (!file.Read(table + i * kSectionHeaderBytes, header, sizeof header)) return std::nullopt;
    const Wanted* wanted = WantedSection(file, header, stringTable);
    if (!wanted) continue;
    if (std::any_of(cfi.sections.begin(), cfi.sections.end(),
                    [&](const PeCfiSection& known) { return known.format == wanted->format; })) {
      continue;  // the first of a name is the one
    }
    const symbols::MemoryBytes fields(header, sizeof header);
    uint32_t virtualSize = 0, virtualAddress = 0, rawSize = 0, rawAt = 0;
    symbols::ReadU32(fields, 8, virtualSize);
    symbols::ReadU32(fields, 12, virtualAddress);
    symbols::ReadU32(fields, 16, rawSize);
    symbols::ReadU32(fields, 20, rawAt);
    // The raw size is rounded up to the file's alignment; the virtual size is the section's own. A
    // debug file's copies of the image's sections have no bytes.
    uint64_t length = virtualSize != 0 ? std::min(virtualSize, rawSize) : rawSize;
    if (rawAt == 0 || length == 0 || rawAt >= file.Size()) continue;
    length = std::min<uint64_t>(length, file.Size() - rawAt);  // a file cut short keeps what it has
    if (length > kMaxCfiSectionBytes || length > budget) continue;
    PeCfiSection section;
    section.format = wanted->format;
    section.address = cfi.imageBase + virtualAddress;
    section.bytes.resize(static_cast<size_t>(length));
    if (!file.Read(rawAt, section.bytes.data(), section.bytes.size())) continue;
    budget -= length;
    cfi.sections.push_back(std::move(section));
  }
  return cfi;
}

}  // namespace qora::collector
