#pragma once

#include <cstddef>
#include <cstdint>

namespace qora::symbols {

// The CRC-32 that a .gnu_debuglink section carries: objcopy's standard CRC-32 over the whole debug
// file, taken here a piece at a time, as the file streams past.
class DebugLinkCrc {
 public:
  void Update(const void* data, size_t size);
  uint32_t Value() const { return ~register_; }

 private:
  uint32_t register_ = 0xFFFFFFFF;
};

}  // namespace qora::symbols
