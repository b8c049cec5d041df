#include "common/symbols/debug_link_crc.h"

#include <algorithm>

#include "common/crc32/crc32.h"

namespace qora::symbols {
namespace {

const CrcCalculator& Calculator() {
  static const CrcCalculator calculator = [] {
    CrcCalculator made;
    SetUpCrcCalculator(made);
    return made;
  }();
  return calculator;
}

}  // namespace

void DebugLinkCrc::Update(const void* data, size_t size) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  constexpr size_t kMostAtOnce = size_t{1} << 30;  // UpdateCrc counts in 32 bits
  while (size > 0) {
    const size_t take = std::min(size, kMostAtOnce);
    register_ = UpdateCrc(Calculator(), register_, bytes, static_cast<uint32_t>(take));
    bytes += take;
    size -= take;
  }
}

}  // namespace qora::symbols
