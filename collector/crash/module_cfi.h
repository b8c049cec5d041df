#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "crash/dwarf_cfi_row.h"
#include "crash/dwarf_cfi_table.h"
#include "crash/minidump.h"
#include "crash/pe_cfi_sections.h"

namespace qora::collector {

// A 32-bit module's DWARF call frame information as the walk looks it up: the tables of its image's
// .eh_frame and .debug_frame and of its debug file's, each indexed once. An image that is not an x86 PE
// image of the module's time stamp and image size is not used, nor a debug file of another machine. A
// debug file is taken as the store pairs it with the image: objcopy stamps every file it writes anew,
// and a debug file's own image size counts its DWARF, so neither need be the module's.
class ModuleCfi {
 public:
  // The image's bytes and the debug file's sections must outlive the object.
  ModuleCfi(std::string_view image, const PeCfi* debugFile, const MinidumpModule& module);
  ModuleCfi(const ModuleCfi&) = delete;
  ModuleCfi& operator=(const ModuleCfi&) = delete;

  struct Row {
    CfiRow row;
    uint64_t returnAddressColumn = 0;
    bool signalFrame = false;  // the function was interrupted, not called ('S')
  };

  // The rows in effect at the address (relative to the module's base), one from each table with an FDE
  // for it whose instructions run, in the order image, then debug file.
  std::vector<Row> RowsAt(uint64_t rva) const;

 private:
  struct Table {
    CfiSection section;
    CfiTable table;
    uint64_t imageBase = 0;  // the preferred base the table's addresses count from
  };
  void Add(const PeCfi& cfi);

  std::optional<PeCfi> image_;  // the image's sections, which its tables view
  std::vector<Table> tables_;
};

}  // namespace qora::collector
