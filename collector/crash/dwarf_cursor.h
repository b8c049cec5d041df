#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "crash/byte_window.h"

namespace qora::collector {

// Reads DWARF's little-endian fields and LEB128 numbers from untrusted bytes, front to back. A read
// that runs past the end, or a number longer than 64 bits, fails the cursor for good: it then returns
// zeros and ok() is false, so that a caller checks once after a group of reads rather than after each.
class DwarfCursor {
 public:
  DwarfCursor() = default;
  explicit DwarfCursor(ByteWindow bytes, size_t at = 0) : bytes_(bytes), at_(at), ok_(at <= bytes.size()) {}

  bool ok() const { return ok_; }
  bool AtEnd() const { return !ok_ || at_ >= bytes_.size(); }
  size_t at() const { return at_; }
  size_t left() const { return ok_ ? bytes_.size() - at_ : 0; }

  uint8_t U8() { return static_cast<uint8_t>(Fixed(1)); }
  uint16_t U16() { return static_cast<uint16_t>(Fixed(2)); }
  uint32_t U32() { return static_cast<uint32_t>(Fixed(4)); }
  uint64_t U64() { return Fixed(8); }
  // A value of 1, 2, 4 or 8 bytes.
  uint64_t Sized(unsigned size) { return Fixed(size); }

  uint64_t Uleb() {
    uint64_t value = 0;
    for (unsigned shift = 0;; shift += 7) {
      const uint8_t byte = U8();
      if (!ok_) return 0;
      // The tenth byte may hold only the 64th bit; anything more does not fit.
      if (shift == 63 && (byte & 0x7E) != 0) return Fail();
      value |= static_cast<uint64_t>(byte & 0x7F) << shift;
      if ((byte & 0x80) == 0) return value;
      if (shift == 63) return Fail();
    }
  }

  int64_t Sleb() {
    uint64_t value = 0;
    for (unsigned shift = 0;; shift += 7) {
      const uint8_t byte = U8();
      if (!ok_) return 0;
      if (shift == 63 && byte != 0 && byte != 0x7F) return static_cast<int64_t>(Fail());
      value |= static_cast<uint64_t>(byte & 0x7F) << shift;
      if ((byte & 0x80) == 0) {
        if (shift < 57 && (byte & 0x40) != 0) value |= ~uint64_t{0} << (shift + 7);
        return static_cast<int64_t>(value);
      }
      if (shift == 63) return static_cast<int64_t>(Fail());
    }
  }

  // The next `length` bytes, skipped over; none (and the cursor failed) when they are not all there.
  std::optional<ByteWindow> Take(uint64_t length) {
    if (!ok_) return std::nullopt;
    const auto taken = bytes_.Slice(at_, length);
    if (!taken) {
      Fail();
      return std::nullopt;
    }
    at_ += static_cast<size_t>(length);
    return taken;
  }

  void Skip(uint64_t length) { (void)Take(length); }

  // Moves to an offset from the window's start; past its end fails.
  void Seek(uint64_t offset) {
    if (offset > bytes_.size()) {
      Fail();
    } else if (ok_) {
      at_ = static_cast<size_t>(offset);
    }
  }

  uint64_t Fail() {
    ok_ = false;
    return 0;
  }

 private:
  uint64_t Fixed(unsigned size) {
    if (!ok_ || (size != 1 && size != 2 && size != 4 && size != 8) || !bytes_.Holds(at_, size)) return Fail();
    uint64_t value = 0;
    for (unsigned i = size; i-- > 0;) value = (value << 8) | bytes_.U8(at_ + i);
    at_ += size;
    return value;
  }

  ByteWindow bytes_;
  size_t at_ = 0;
  bool ok_ = false;
};

}  // namespace qora::collector
