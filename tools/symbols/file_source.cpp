#include "file_source.h"

#include <vector>

#include "common/symbols/debug_link_crc.h"

namespace qora::symbols_tool {

FileSource::FileSource(const std::filesystem::path& path) : file_(std::fopen(path.c_str(), "rb")) {
  std::error_code error;
  const auto size = std::filesystem::file_size(path, error);
  if (!error) size_ = size;
}

bool FileSource::Read(uint64_t offset, void* out, size_t length) const {
  if (!file_ || offset > size_ || length > size_ - offset) return false;
  if (fseeko(file_.get(), static_cast<off_t>(offset), SEEK_SET) != 0) return false;
  return std::fread(out, 1, length, file_.get()) == length;
}

std::optional<uint32_t> FileCrc32(const std::filesystem::path& path) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
  if (!file) return std::nullopt;
  std::vector<unsigned char> buffer(1 << 20);
  symbols::DebugLinkCrc crc;
  for (;;) {
    const size_t got = std::fread(buffer.data(), 1, buffer.size(), file.get());
    crc.Update(buffer.data(), got);
    if (got < buffer.size()) break;
  }
  if (std::ferror(file.get())) return std::nullopt;
  return crc.Value();
}

}  // namespace qora::symbols_tool
