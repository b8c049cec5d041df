#include "crash/module_cfi.h"

namespace qora::collector {

ModuleCfi::ModuleCfi(std::string_view image, const PeCfi* debugFile, const MinidumpModule& module) {
  if (!image.empty()) {
    image_ = ReadPeCfi(symbols::MemoryBytes(image.data(), image.size()), 2 * kMaxCfiSectionBytes);
    if (image_ && (image_->machine != kMachineI386 || image_->timeStamp != module.timeStamp ||
                   image_->sizeOfImage != module.size)) {
      image_.reset();
    }
  }
  if (image_) Add(*image_);
  if (debugFile && debugFile->machine == kMachineI386) Add(*debugFile);
}

void ModuleCfi::Add(const PeCfi& cfi) {
  for (size_t i = 0; i < cfi.sections.size(); ++i) {
    const CfiSection section = cfi.View(i);
    tables_.push_back(Table{section, CfiTable::Index(section), cfi.imageBase});
  }
}

std::vector<ModuleCfi::Row> ModuleCfi::RowsAt(uint64_t rva) const {
  std::vector<Row> rows;
  for (const Table& table : tables_) {
    const uint64_t address = table.imageBase + rva;
    const std::optional<FrameDescription> fde = table.table.Find(address);
    if (!fde) continue;
    if (std::optional<CfiRow> row = RowAt(table.section, *fde, address)) {
      rows.push_back(Row{*row, fde->cie.returnAddressColumn, fde->cie.signalFrame});
    }
  }
  return rows;
}

}  // namespace qora::collector
