#include "service/store_binaries.h"

#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <system_error>

#include "common/symbols/pe_reader.h"
#include "common/symbols/store_path.h"
#include "crash/crash_signature.h"
#include "symbols/file_bytes.h"

namespace qora::collector {
namespace {

// A file descriptor closed when it goes out of scope.
class OpenFile {
 public:
  explicit OpenFile(const std::filesystem::path& path) : descriptor_(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)) {}
  ~OpenFile() {
    if (descriptor_ >= 0) close(descriptor_);
  }
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  int descriptor() const { return descriptor_; }

 private:
  int descriptor_;
};

}  // namespace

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

const PeCfi* StoreBinaries::DebugFile(size_t moduleIndex) {
  const auto known = debugFiles_.find(moduleIndex);
  if (known != debugFiles_.end()) return known->second ? &*known->second : nullptr;
  std::optional<PeCfi>& cfi = debugFiles_[moduleIndex];
  // The debug file is found through the image: its debug link names the file, filed under the image's
  // code id.
  const std::string_view image = Image(moduleIndex);
  if (image.empty()) return nullptr;
  const symbols::PeReading reading = symbols::ReadPeImage(symbols::MemoryBytes(image.data(), image.size()));
  if (!reading.image || !reading.image->debugLink) return nullptr;
  const std::optional<symbols::StorePath> place =
      symbols::MakeStorePath(reading.image->debugLink->fileName, dump_.modules[moduleIndex].codeId);
  if (!place) return nullptr;
  const OpenFile file(root_ / place->Relative());
  if (file.descriptor() < 0) return nullptr;
  const FileBytes bytes(file.descriptor());
  cfi = ReadPeCfi(bytes, kMaxImagesBytes - bytesRead_);
  if (!cfi) return nullptr;
  for (const PeCfiSection& section : cfi->sections) bytesRead_ += section.bytes.size();
  return &*cfi;
}

}  // namespace qora::collector
