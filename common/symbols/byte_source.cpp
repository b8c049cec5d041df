#include "common/symbols/byte_source.h"

#include <cstring>

namespace qora::symbols {

bool MemoryBytes::Read(uint64_t offset, void* out, size_t length) const {
  if (offset > size_ || length > size_ - offset) return false;
  if (length != 0) std::memcpy(out, data_ + offset, length);
  return true;
}

bool ReadU16(const ByteSource& bytes, uint64_t offset, uint16_t& value) {
  uint8_t raw[2];
  if (!bytes.Read(offset, raw, sizeof raw)) return false;
  value = static_cast<uint16_t>(raw[0] | (raw[1] << 8));
  return true;
}

bool ReadU32(const ByteSource& bytes, uint64_t offset, uint32_t& value) {
  uint8_t raw[4];
  if (!bytes.Read(offset, raw, sizeof raw)) return false;
  value = uint32_t{raw[0]} | (uint32_t{raw[1]} << 8) | (uint32_t{raw[2]} << 16) | (uint32_t{raw[3]} << 24);
  return true;
}

}  // namespace qora::symbols
