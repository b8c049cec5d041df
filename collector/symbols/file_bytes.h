#pragma once

#include "common/symbols/byte_source.h"

namespace qora::collector {

// The bytes of an open file, read where the symbol readers ask (pread), so that checking a PDB of
// gigabytes reads a few blocks of it. The descriptor stays the caller's.
class FileBytes final : public symbols::ByteSource {
 public:
  explicit FileBytes(int descriptor);
  uint64_t Size() const override { return size_; }
  bool Read(uint64_t offset, void* out, size_t length) const override;

 private:
  int descriptor_;
  uint64_t size_ = 0;
};

}  // namespace qora::collector
