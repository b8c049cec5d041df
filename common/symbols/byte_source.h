#pragma once

#include <cstddef>
#include <cstdint>

namespace qora::symbols {

// Random access to a file's bytes, for the symbol readers. The readers ask only for the few small
// pieces they need (a header, a directory entry, a name), so the same reader works on a buffer, on a
// file of gigabytes on disk, and on a hostile upload, without ever holding the whole file.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual uint64_t Size() const = 0;
  // Fills out with `length` bytes from `offset`; false when any of them lies past the end or cannot be
  // read. A false read leaves `out` unspecified.
  virtual bool Read(uint64_t offset, void* out, size_t length) const = 0;
};

// Bytes already in memory, not owned.
class MemoryBytes final : public ByteSource {
 public:
  MemoryBytes(const void* data, size_t size) : data_(static_cast<const uint8_t*>(data)), size_(size) {}
  uint64_t Size() const override { return size_; }
  bool Read(uint64_t offset, void* out, size_t length) const override;

 private:
  const uint8_t* data_;
  size_t size_;
};

// Little-endian values at an offset; false when they lie past the end.
bool ReadU16(const ByteSource& bytes, uint64_t offset, uint16_t& value);
bool ReadU32(const ByteSource& bytes, uint64_t offset, uint32_t& value);

}  // namespace qora::symbols
