#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <string_view>

#include "crash/minidump.h"
#include "crash/stack_unwind.h"

namespace qora::collector {

// The images of a dump's modules as the symbol store holds them (`<name>/<code id>/<name>`), read once
// each for the unwinder. Reads are bounded: an image past kMaxImageBytes, or past the dump's total of
// kMaxImagesBytes, is not read, and its module is unwound by the scan as before.
class StoreBinaries {
 public:
  static constexpr uint64_t kMaxImageBytes = uint64_t{256} << 20;
  static constexpr uint64_t kMaxImagesBytes = uint64_t{512} << 20;

  StoreBinaries(std::filesystem::path storeRoot, const Minidump& dump);

  std::string_view Image(size_t moduleIndex);
  ModuleBinaries Callback() {
    return [this](size_t moduleIndex) { return Image(moduleIndex); };
  }

 private:
  std::filesystem::path root_;
  const Minidump& dump_;
  std::map<size_t, std::string> images_;  // an empty one: looked for and not found
  uint64_t bytesRead_ = 0;
};

}  // namespace qora::collector
