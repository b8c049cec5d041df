#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/symbols/byte_source.h"
#include "crash/dwarf_cfi_table.h"

namespace qora::collector {

// The call frame information of a PE file: an image, which keeps .eh_frame (and .debug_frame when its
// DWARF was left in it), or the debug file objcopy --only-keep-debug made from one, which keeps
// .debug_frame. The file is read through a ByteSource, a few small pieces (the headers, the section
// table, the long section names) and then only the bytes of those two sections, so that a debug file
// of gigabytes costs what its call frame information costs.
//
// mingw-w64's linker names both sections through the COFF string table ("/4"), since their names do
// not fit the header's eight bytes.

struct PeCfiSection {
  CfiFormat format = CfiFormat::kEhFrame;
  std::string bytes;
  uint64_t address = 0;  // the section's at the image's preferred base
};

struct PeCfi {
  uint16_t machine = 0;  // 0x14C for x86
  uint32_t timeStamp = 0;
  uint32_t sizeOfImage = 0;
  uint64_t imageBase = 0;  // the preferred base, which the sections' addresses count from
  unsigned addressSize = 4;
  std::vector<PeCfiSection> sections;  // those the file holds bytes for, in the section table's order

  CfiSection View(size_t index) const {
    const PeCfiSection& section = sections[index];
    return CfiSection{section.format, section.bytes, section.address, addressSize};
  }
};

inline constexpr uint16_t kMachineI386 = 0x14C;
// A section of call frame information larger than this is left out: a program of a million functions
// has some tens of MiB.
inline constexpr uint64_t kMaxCfiSectionBytes = uint64_t{64} << 20;

// The file's call frame information, reading at most `maxBytes` of section bytes in all (a section that
// does not fit is left out); none when it is not a PE file whose headers read.
std::optional<PeCfi> ReadPeCfi(const symbols::ByteSource& file, uint64_t maxBytes);

}  // namespace qora::collector
