#pragma once

#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>

#include "common/symbols/byte_source.h"

namespace qora::symbols_tool {

// A file on disk as the symbol readers see it: read where they ask, never whole.
class FileSource final : public symbols::ByteSource {
 public:
  // Nothing is readable when the file cannot be opened; Opened() tells.
  explicit FileSource(const std::filesystem::path& path);
  bool Opened() const { return file_ != nullptr; }
  uint64_t Size() const override { return size_; }
  bool Read(uint64_t offset, void* out, size_t length) const override;

 private:
  struct Closer {
    void operator()(std::FILE* file) const { std::fclose(file); }
  };
  std::unique_ptr<std::FILE, Closer> file_;
  uint64_t size_ = 0;
};

// The standard CRC-32 of a whole file, as a debug link carries it; nothing when it cannot be read.
std::optional<uint32_t> FileCrc32(const std::filesystem::path& path);

}  // namespace qora::symbols_tool
