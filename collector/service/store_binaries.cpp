#include "service/store_binaries.h"

#include <fstream>
#include <system_error>

#include "common/symbols/store_path.h"
#include "crash/crash_signature.h"

namespace qora::collector {

StoreBinaries::StoreBinaries(std::filesystem::path storeRoot, const Minidump& dump)
    : root_(std::move(storeRoot)), dump_(dump) {}

std::string_view StoreBinaries::Image(size_t moduleIndex) {
  const auto known = images_.find(moduleIndex);
  if (known != images_.end()) return known->second;
  std::string& image = images_[moduleIndex];
  if (moduleIndex >= dump_.modules.size() || root_.empty()) return image;
  const MinidumpModule& module = dump_.modules[moduleIndex];
  const std::optional<symbols::StorePath> place = symbols::MakeStorePath(ModuleFileName(module.name), module.codeId);
  if (!place) return image;
  const std::filesystem::path file = root_ / place->Relative();
  std::error_code error;
  const uint64_t size = std::filesystem::file_size(file, error);
  if (error || size > kMaxImageBytes || bytesRead_ + size > kMaxImagesBytes) return image;
  std::ifstream in(file, std::ios::binary);
  if (!in) return image;
  image.resize(size);
  in.read(image.data(), static_cast<std::streamsize>(size));
  image.resize(static_cast<size_t>(in.gcount()));
  bytesRead_ += image.size();
  return image;
}

}  // namespace qora::collector
