#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "common/symbols/store_path.h"
#include "crash/minidump.h"
#include "crash/pe_cfi_sections.h"
#include "crash/stack_unwind.h"

namespace qora::collector {

// The images of a dump's modules as the symbol store holds them (`<name>/<code id>/<name>`), and the
// call frame information of their DWARF debug files, found through the image as the symbolizer finds
// them: `<debug link name>/<code id>/<debug link name>` by the image's debug link, or without one
// `<name>.debug/<build id>/<name>.debug` by its build id. Each is read once for the unwinder. Reads are bounded: an image
// past kMaxImageBytes, or past the dump's total of kMaxImagesBytes, is not read, and its module is
// unwound as if the store lacked it. Of a debug file only the headers and the sections of call frame
// information are read, those counted against the same total: a debug file of gigabytes costs what
// its .debug_frame costs.
class StoreBinaries {
 public:
  static constexpr uint64_t kMaxImageBytes = uint64_t{256} << 20;
  static constexpr uint64_t kMaxImagesBytes = uint64_t{512} << 20;

  StoreBinaries(std::filesystem::path storeRoot, const Minidump& dump);

  std::string_view Image(size_t moduleIndex);
  const PeCfi* DebugFile(size_t moduleIndex);
  ModuleBinaries Callback() {
    return ModuleBinaries{[this](size_t moduleIndex) { return Image(moduleIndex); },
                          [this](size_t moduleIndex) { return DebugFile(moduleIndex); }};
  }

 private:
  std::optional<symbols::StorePath> DebugFilePlace(size_t moduleIndex);

  std::filesystem::path root_;
  const Minidump& dump_;
  std::map<size_t, std::string> images_;  // an empty one: looked for and not found
  std::map<size_t, std::optional<PeCfi>> debugFiles_;
  uint64_t bytesRead_ = 0;
};

}  // namespace qora::collector
