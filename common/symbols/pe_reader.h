#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "common/symbols/byte_source.h"
#include "common/symbols/symbol_ids.h"

namespace qora::symbols {

// Limits on what a PE file may claim; a file past them is refused, so that no count in it drives work
// or memory. The section limit is the Windows loader's own.
inline constexpr uint16_t kMaxPeSections = 96;
inline constexpr uint32_t kMaxDebugDirectoryEntries = 32;
inline constexpr uint32_t kMaxPdbNameBytes = 1024;   // a longer name leaves the image without a CodeView record
inline constexpr uint32_t kMaxDebugLinkNameBytes = 255;
inline constexpr uint32_t kMaxSectionNameBytes = 64;  // of a long name in the COFF string table

// The RSDS CodeView record of a PE's debug directory: which PDB (or debug file) holds its symbols.
struct CodeViewRecord {
  Guid guid{};
  uint32_t age = 0;
  std::string pdbName;  // as the linker wrote it: a full path or a bare name, possibly empty
};

// The .gnu_debuglink section: the name of the separate debug file and the CRC-32 of its bytes.
struct DebugLink {
  std::string fileName;
  uint32_t crc32 = 0;
};

struct PeImage {
  uint16_t machine = 0;
  uint32_t timeDateStamp = 0;
  uint32_t sizeOfImage = 0;
  std::optional<CodeViewRecord> codeView;
  std::optional<DebugLink> debugLink;
  bool hasDwarf = false;        // a .debug_info section
  // objcopy --only-keep-debug: DWARF, and code sections without their bytes.
  bool debugOnly = false;
  // The end (relative address) of the sections the loader maps: a debug file's own SizeOfImage counts
  // its DWARF sections too, so this is what must fit in the stripped image it belongs to.
  uint64_t mappedEnd = 0;

  std::string CodeId() const { return symbols::CodeId(timeDateStamp, sizeOfImage); }
  // The linker's --build-id, which objcopy keeps in the debug file it makes: a CodeView record that
  // names no PDB, as a debug id. None without such a record.
  std::optional<std::string> BuildId() const {
    if (!codeView || !codeView->pdbName.empty()) return std::nullopt;
    return symbols::DebugId(codeView->guid, codeView->age);
  }
};

struct PeReading {
  std::optional<PeImage> image;
  const char* error = "";  // why not, when there is no image
};

// Reads a PE image's (exe, dll, or a debug file objcopy made from one) ids. Every offset and size is
// checked against the bytes; a debug directory entry or a debug link that does not hold together is
// left out rather than refusing the image.
PeReading ReadPeImage(const ByteSource& bytes);

}  // namespace qora::symbols
