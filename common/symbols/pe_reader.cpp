#include "common/symbols/pe_reader.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

namespace qora::symbols {

namespace {

constexpr uint32_t kCodeViewRsds = 0x53445352;  // "RSDS"
constexpr uint32_t kDebugTypeCodeView = 2;
constexpr uint32_t kDebugDirectoryIndex = 6;
constexpr uint32_t kDebugEntryBytes = 28;
constexpr uint32_t kSectionHeaderBytes = 40;
constexpr uint32_t kCoffSymbolBytes = 18;
constexpr uint32_t kCodeCharacteristics = 0x00000020 | 0x20000000;  // IMAGE_SCN_CNT_CODE, IMAGE_SCN_MEM_EXECUTE

struct Section {
  std::string name;
  uint32_t virtualSize = 0;
  uint32_t virtualAddress = 0;
  uint32_t rawSize = 0;
  uint32_t rawOffset = 0;
  uint32_t characteristics = 0;
};

// A NUL-terminated text of at most maxBytes at offset, read in small pieces; nothing when it runs past
// the end or past maxBytes without its NUL.
std::optional<std::string> ReadTerminated(const ByteSource& bytes, uint64_t offset, uint64_t end, uint32_t maxBytes) {
  std::string text;
  char piece[64];
  while (text.size() <= maxBytes) {
    if (offset >= end) return std::nullopt;
    const size_t length = static_cast<size_t>(std::min<uint64_t>(sizeof piece, end - offset));
    if (!bytes.Read(offset, piece, length)) return std::nullopt;
    const void* nul = std::memchr(piece, 0, length);
    const size_t used = nul ? static_cast<size_t>(static_cast<const char*>(nul) - piece) : length;
    text.append(piece, used);
    if (nul) return text.size() <= maxBytes ? std::optional<std::string>(text) : std::nullopt;
    offset += length;
  }
  return std::nullopt;
}

// A section's name: eight bytes in the header, or "/<decimal>" naming an offset in the COFF string
// table, as mingw-w64's linker writes the DWARF sections' and the debug link's long names.
std::string SectionName(const ByteSource& bytes, const uint8_t raw[8], uint64_t stringTable) {
  std::string shortName(reinterpret_cast<const char*>(raw), strnlen(reinterpret_cast<const char*>(raw), 8));
  if (shortName.size() < 2 || shortName[0] != '/' || stringTable == 0) return shortName;
  uint64_t offset = 0;
  for (size_t i = 1; i < shortName.size(); ++i) {
    if (shortName[i] < '0' || shortName[i] > '9') return shortName;
    offset = offset * 10 + static_cast<uint64_t>(shortName[i] - '0');
  }
  const auto longName = ReadTerminated(bytes, stringTable + offset, bytes.Size(), kMaxSectionNameBytes);
  return longName ? *longName : shortName;
}

// The file offset of `size` bytes at a relative address, when one section holds them all in the file.
std::optional<uint64_t> FileOffsetOf(const std::vector<Section>& sections, uint32_t rva, uint32_t size) {
  for (const Section& section : sections) {
    if (rva < section.virtualAddress) continue;
    const uint64_t into = rva - section.virtualAddress;
    if (into + size <= section.rawSize && section.rawOffset != 0) return uint64_t{section.rawOffset} + into;
  }
  return std::nullopt;
}

std::optional<CodeViewRecord> ReadCodeView(const ByteSource& bytes, uint64_t offset, uint32_t size) {
  uint32_t signature = 0;
  if (size < 24 || !ReadU32(bytes, offset, signature) || signature != kCodeViewRsds) return std::nullopt;
  CodeViewRecord record;
  if (!bytes.Read(offset + 4, record.guid.data(), record.guid.size()) || !ReadU32(bytes, offset + 20, record.age)) {
    return std::nullopt;
  }
  const auto name = ReadTerminated(bytes, offset + 24, offset + size, kMaxPdbNameBytes);
  if (!name) return std::nullopt;
  record.pdbName = *name;
  return record;
}

std::optional<CodeViewRecord> FindCodeView(const ByteSource& bytes, const std::vector<Section>& sections,
                                           uint32_t directoryRva, uint32_t directorySize) {
  const uint32_t entries = std::min(directorySize / kDebugEntryBytes, kMaxDebugDirectoryEntries);
  const auto directory = FileOffsetOf(sections, directoryRva, entries * kDebugEntryBytes);
  if (!directory) return std::nullopt;
  for (uint32_t i = 0; i < entries; ++i) {
    const uint64_t entry = *directory + uint64_t{i} * kDebugEntryBytes;
    uint32_t type = 0, size = 0, rva = 0, rawOffset = 0;
    if (!ReadU32(bytes, entry + 12, type) || !ReadU32(bytes, entry + 16, size) || !ReadU32(bytes, entry + 20, rva) ||
        !ReadU32(bytes, entry + 24, rawOffset)) {
      return std::nullopt;
    }
    if (type != kDebugTypeCodeView) continue;
    // The file offset, as readers of unmapped files use; the relative address where it has none.
    std::optional<uint64_t> at;
    if (rawOffset != 0) at = rawOffset;
    else at = FileOffsetOf(sections, rva, size);
    if (!at) continue;
    if (auto record = ReadCodeView(bytes, *at, size)) return record;
  }
  return std::nullopt;
}

// Name, NUL, padding to four bytes, CRC-32.
std::optional<DebugLink> ReadDebugLink(const ByteSource& bytes, const Section& section) {
  if (section.rawOffset == 0) return std::nullopt;
  const uint64_t end = uint64_t{section.rawOffset} + section.rawSize;
  const auto name = ReadTerminated(bytes, section.rawOffset, end, kMaxDebugLinkNameBytes);
  if (!name || name->empty()) return std::nullopt;
  const uint64_t crcAt = section.rawOffset + ((name->size() + 1 + 3) & ~uint64_t{3});
  DebugLink link;
  if (crcAt + 4 > end || !ReadU32(bytes, crcAt, link.crc32)) return std::nullopt;
  link.fileName = *name;
  return link;
}

bool IsDwarfSection(const std::string& name) { return name.compare(0, 7, ".debug_") == 0; }

}  // namespace

PeReading ReadPeImage(const ByteSource& bytes) {
  PeReading reading;
  uint16_t mz = 0;
  uint32_t peOffset = 0;
  if (!ReadU16(bytes, 0, mz) || mz != 0x5A4D) return {std::nullopt, "not a PE file (no MZ header)"};
  if (!ReadU32(bytes, 0x3C, peOffset)) return {std::nullopt, "PE header out of range"};
  uint32_t peSignature = 0;
  if (!ReadU32(bytes, peOffset, peSignature) || peSignature != 0x00004550) {
    return {std::nullopt, "not a PE file (no PE signature)"};
  }
  const uint64_t coff = uint64_t{peOffset} + 4;
  PeImage image;
  uint16_t sectionCount = 0, optionalSize = 0;
  uint32_t symbolTable = 0, symbolCount = 0;
  if (!ReadU16(bytes, coff, image.machine) || !ReadU16(bytes, coff + 2, sectionCount) ||
      !ReadU32(bytes, coff + 4, image.timeDateStamp) || !ReadU32(bytes, coff + 8, symbolTable) ||
      !ReadU32(bytes, coff + 12, symbolCount) || !ReadU16(bytes, coff + 16, optionalSize)) {
    return {std::nullopt, "COFF header out of range"};
  }
  if (sectionCount > kMaxPeSections) return {std::nullopt, "too many sections"};

  const uint64_t optional = coff + 20;
  uint16_t magic = 0;
  if (!ReadU16(bytes, optional, magic) || (magic != 0x10B && magic != 0x20B)) {
    return {std::nullopt, "not a PE image (no optional header)"};
  }
  const bool pe32Plus = magic == 0x20B;
  const uint32_t directoriesAt = pe32Plus ? 112 : 96;
  uint32_t directoryCount = 0;
  if (optionalSize < directoriesAt || !ReadU32(bytes, optional + 56, image.sizeOfImage) ||
      !ReadU32(bytes, optional + directoriesAt - 4, directoryCount)) {
    return {std::nullopt, "optional header out of range"};
  }
  uint32_t debugRva = 0, debugSize = 0;
  const uint64_t debugEntry = optional + directoriesAt + 8 * uint64_t{kDebugDirectoryIndex};
  if (directoryCount > kDebugDirectoryIndex && debugEntry + 8 <= optional + optionalSize) {
    if (!ReadU32(bytes, debugEntry, debugRva) || !ReadU32(bytes, debugEntry + 4, debugSize)) {
      return {std::nullopt, "data directory out of range"};
    }
  }

  // The COFF string table follows the symbol table; images keep it for long section names.
  const uint64_t stringTable = symbolTable == 0 ? 0 : uint64_t{symbolTable} + uint64_t{symbolCount} * kCoffSymbolBytes;
  std::vector<Section> sections;
  sections.reserve(sectionCount);
  const uint64_t table = optional + optionalSize;
  // objcopy --only-keep-debug keeps every section's header but the bytes only of the DWARF sections
  // and of what holds no code (the linker's build id): code without bytes marks a debug file.
  bool anyCode = false;
  bool anyCodeBytes = false;
  for (uint16_t i = 0; i < sectionCount; ++i) {
    uint8_t header[kSectionHeaderBytes];
    if (!bytes.Read(table + uint64_t{i} * kSectionHeaderBytes, header, sizeof header)) {
      return {std::nullopt, "section table out of range"};
    }
    Section section;
    const MemoryBytes fields(header, sizeof header);
    ReadU32(fields, 8, section.virtualSize);
    ReadU32(fields, 12, section.virtualAddress);
    ReadU32(fields, 16, section.rawSize);
    ReadU32(fields, 20, section.rawOffset);
    ReadU32(fields, 36, section.characteristics);
    section.name = SectionName(bytes, header, stringTable);
    if (section.name == ".debug_info") image.hasDwarf = true;
    if (section.name == ".gnu_debuglink" && !image.debugLink) image.debugLink = ReadDebugLink(bytes, section);
    if (!IsDwarfSection(section.name) && section.name != ".gnu_debuglink") {
      image.mappedEnd = std::max(image.mappedEnd, uint64_t{section.virtualAddress} + section.virtualSize);
      if ((section.characteristics & kCodeCharacteristics) != 0) {
        anyCode = true;
        if (section.rawOffset != 0 && section.rawSize != 0) anyCodeBytes = true;
      }
    }
    sections.push_back(std::move(section));
  }
  image.debugOnly = image.hasDwarf && anyCode && !anyCodeBytes;
  if (debugRva != 0 && debugSize != 0) image.codeView = FindCodeView(bytes, sections, debugRva, debugSize);
  reading.image = std::move(image);
  return reading;
}

}  // namespace qora::symbols
