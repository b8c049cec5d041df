#include "service/store_binaries.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <system_error>

#include "common/symbols/pe_reader.h"
#include "common/symbols/store_path.h"
#include "common/symbols/symbol_ids.h"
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

// Ids are the same whatever their letters' case, as Windows and the store take them.
bool SameLetters(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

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
  const std::optional<symbols::StorePath> place = DebugFilePlace(moduleIndex);
  if (!place) return nullptr;
  const OpenFile file(root_ / place->Relative());
  if (file.descriptor() < 0) return nullptr;
  const FileBytes bytes(file.descriptor());
  cfi = ReadPeCfi(bytes, kMaxImagesBytes - bytesRead_);
  if (!cfi) return nullptr;
  for (const PeCfiSection& section : cfi->sections) bytesRead_ += section.bytes.size();
  return &*cfi;
}

std::optional<symbols::StorePath> StoreBinaries::DebugFilePlace(size_t moduleIndex) {
  // The debug file is found through the image, as the symbolizer finds it (docs/symbolication.md).
  const std::string_view bytes = Image(moduleIndex);
  if (bytes.empty()) return std::nullopt;
  const symbols::PeReading reading = symbols::ReadPeImage(symbols::MemoryBytes(bytes.data(), bytes.size()));
  if (!reading.image) return std::nullopt;
  const symbols::PeImage& image = *reading.image;
  const MinidumpModule& module = dump_.modules[moduleIndex];
  // Its debug link names the file, filed under the image's code id.
  if (image.debugLink) return symbols::MakeStorePath(image.debugLink->fileName, module.codeId);
  // An image with neither a debug link nor DWARF of its own may have a build id (a CodeView record
  // without a PDB name): it pairs the image with "<image name>.debug" filed under that id, when the
  // dump's module carries the same id.
  if (!image.codeView || !image.codeView->pdbName.empty() || image.hasDwarf) return std::nullopt;
  const std::string buildId = symbols::DebugId(image.codeView->guid, image.codeView->age);
  if (!module.debugId.empty() && !SameLetters(module.debugId, buildId)) return std::nullopt;
  return symbols::MakeStorePath(ModuleFileName(module.name) + ".debug", buildId);
}

}  // namespace qora::collector
