#include "common/crc32/crc32_clmul_lane.h"

#define QORA_AVX2_TARGET __attribute__((target("avx2,vpclmulqdq,pclmul,sse4.1")))

namespace qora {
namespace {

// Four lanes of 32 bytes each are enough. The AVX2-only CPUs start one 256-bit carry-less multiply
// every two cycles (measured on AMD Zen 3, as for 128 bits), with the product four cycles later: a
// step's eight multiplies then take 16 cycles, against 6 for one lane's multiply and two XORs, so the
// multiplier, not the chain, sets the pace, at 8 bytes a cycle. Eight lanes, or an XOR chain with the
// next block added first, measured the same there (64 KiB in the level-2 cache: 2.75 us either way).
constexpr size_t kLanes = 4;
constexpr size_t kStride = kLanes * 32;

QORA_AVX2_TARGET inline __m256i Broadcast(crcfold::FoldPair pair) {
  return _mm256_broadcastsi128_si256(crcfold::Pair(pair));
}

QORA_AVX2_TARGET inline __m256i Load256(const unsigned char* bytes) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes));
}

// Each 128-bit lane moved `pair`'s distance further along, with the lane found there added in.
QORA_AVX2_TARGET inline __m256i FoldInto256(__m256i lanes, __m256i pair, __m256i next) {
  const __m256i low = _mm256_clmulepi64_epi128(lanes, pair, 0x00);
  const __m256i high = _mm256_clmulepi64_epi128(lanes, pair, 0x11);
  return _mm256_xor_si256(_mm256_xor_si256(low, high), next);
}

}  // namespace

QORA_VECTOR_ENTRY QORA_AVX2_TARGET uint32_t CrcByVpclmulAvx2Fold(uint32_t crc, const unsigned char* bytes,
                                                                 size_t count) {
  if (count < kStride) {
    return CrcByPclmulFold(crc, bytes, count);
  }
  __m256i lanes0 = _mm256_xor_si256(Load256(bytes), _mm256_castsi128_si256(_mm_cvtsi32_si128(static_cast<int>(crc))));
  __m256i lanes1 = Load256(bytes + 32);
  __m256i lanes2 = Load256(bytes + 64);
  __m256i lanes3 = Load256(bytes + 96);
  bytes += kStride;
  count -= kStride;

  const __m256i across = Broadcast(crcfold::kFold1024);
  while (count >= kStride) {
    lanes0 = FoldInto256(lanes0, across, Load256(bytes));
    lanes1 = FoldInto256(lanes1, across, Load256(bytes + 32));
    lanes2 = FoldInto256(lanes2, across, Load256(bytes + 64));
    lanes3 = FoldInto256(lanes3, across, Load256(bytes + 96));
    bytes += kStride;
    count -= kStride;
  }

  const __m256i fold256 = Broadcast(crcfold::kFold256);
  __m256i lanes = FoldInto256(lanes0, fold256, lanes1);
  lanes = FoldInto256(lanes, fold256, lanes2);
  lanes = FoldInto256(lanes, fold256, lanes3);
  while (count >= 32) {
    lanes = FoldInto256(lanes, fold256, Load256(bytes));
    bytes += 32;
    count -= 32;
  }

  const __m128i lane = crcfold::FoldInto(_mm256_castsi256_si128(lanes), crcfold::Pair(crcfold::kFold128),
                                         _mm256_extracti128_si256(lanes, 1));
  return crcfold::FinishLane(lane, bytes, count);
}

}  // namespace qora
