#include "common/crc32/crc32_clmul_lane.h"

namespace qora {
namespace {

using crcfold::FoldInto;
using crcfold::Load;

// Lanes in flight: enough multiplies at once to hide their latency. The 32-bit build has only eight
// vector registers, so it keeps four lanes there.
#if defined(__x86_64__)
constexpr size_t kLanes = 8;
constexpr crcfold::FoldPair kFoldAcrossLanes = crcfold::kFold1024;
#else
constexpr size_t kLanes = 4;
constexpr crcfold::FoldPair kFoldAcrossLanes = crcfold::kFold512;
#endif
constexpr size_t kStride = kLanes * 16;

}  // namespace

QORA_VECTOR_ENTRY QORA_CLMUL_TARGET uint32_t CrcByPclmulFold(uint32_t crc, const unsigned char* bytes, size_t count) {
  if (count < kStride) {
    return count < 32 ? CrcBySlicing8(crc, bytes, count)
                      : crcfold::FinishLane(crcfold::WithRegister(Load(bytes), crc), bytes + 16, count - 16);
  }
  __m128i lanes[kLanes];
#pragma GCC unroll 8
  for (size_t i = 0; i < kLanes; ++i) lanes[i] = Load(bytes + 16 * i);
  lanes[0] = crcfold::WithRegister(lanes[0], crc);
  bytes += kStride;
  count -= kStride;

  const __m128i across = crcfold::Pair(kFoldAcrossLanes);
  while (count >= kStride) {
#pragma GCC unroll 8
    for (size_t i = 0; i < kLanes; ++i) lanes[i] = FoldInto(lanes[i], across, Load(bytes + 16 * i));
    bytes += kStride;
    count -= kStride;
  }

  const __m128i fold128 = crcfold::Pair(crcfold::kFold128);
  __m128i lane = lanes[0];
#pragma GCC unroll 8
  for (size_t i = 1; i < kLanes; ++i) lane = FoldInto(lane, fold128, lanes[i]);
  return crcfold::FinishLane(lane, bytes, count);
}

}  // namespace qora
