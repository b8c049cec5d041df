#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>

namespace qora::collector {

// A window on untrusted bytes. Slices are checked against the window, with arithmetic that cannot
// overflow, and fail as a whole; field reads take offsets the caller has already sliced for, so a read
// past the window is a bug of ours and stops the process rather than reading a neighbour's bytes.
class ByteWindow {
 public:
  ByteWindow() = default;
  ByteWindow(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  const uint8_t* data() const { return data_; }
  size_t size() const { return size_; }

  bool Holds(uint64_t offset, uint64_t length) const {
    return offset <= size_ && length <= size_ - offset;
  }

  // The bytes [offset, offset + length), or nothing when any of them lies outside the window.
  std::optional<ByteWindow> Slice(uint64_t offset, uint64_t length) const {
    if (!Holds(offset, length)) return std::nullopt;
    return ByteWindow(data_ + offset, static_cast<size_t>(length));
  }

  // Little-endian fields at a known offset inside a window already sliced to hold them.
  uint8_t U8(size_t offset) const { return Field(offset, 1)[0]; }
  uint16_t U16(size_t offset) const {
    const uint8_t* p = Field(offset, 2);
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
  }
  uint32_t U32(size_t offset) const {
    const uint8_t* p = Field(offset, 4);
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
  }
  uint64_t U64(size_t offset) const { return U32(offset) | (static_cast<uint64_t>(U32(offset + 4)) << 32); }

 private:
  const uint8_t* Field(size_t offset, size_t length) const {
    if (!Holds(offset, length)) std::abort();
    return data_ + offset;
  }

  const uint8_t* data_ = nullptr;
  size_t size_ = 0;
};

}  // namespace qora::collector
