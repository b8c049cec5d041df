#include "common/crc32/crc32_clmul_lane.h"

// The compiler's own AVX-512 cast and extract helpers start from deliberately undefined registers,
// which its flow analysis then reports.
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#define QORA_AVX512_TARGET __attribute__((target("avx512f,avx512bw,avx512vl,vpclmulqdq,pclmul,sse4.1")))

namespace qora {
namespace {

constexpr size_t kLanes = 4;  // of 64 bytes each
constexpr size_t kStride = kLanes * 64;

QORA_AVX512_TARGET inline __m512i Broadcast(crcfold::FoldPair pair) {
  return _mm512_broadcast_i32x4(crcfold::Pair(pair));
}

QORA_AVX512_TARGET inline __m512i Load512(const unsigned char* bytes) {
  return _mm512_loadu_si512(reinterpret_cast<const void*>(bytes));
}

// Each 128-bit lane moved `pair`'s distance further along, with the lane found there added in.
QORA_AVX512_TARGET inline __m512i FoldInto512(__m512i lanes, __m512i pair, __m512i next) {
  const __m512i low = _mm512_clmulepi64_epi128(lanes, pair, 0x00);
  const __m512i high = _mm512_clmulepi64_epi128(lanes, pair, 0x11);
  return _mm512_ternarylogic_epi64(low, high, next, 0x96);  // low ^ high ^ next
}

}  // namespace

QORA_VECTOR_ENTRY QORA_AVX512_TARGET uint32_t CrcByVpclmulAvx512Fold(uint32_t crc, const unsigned char* bytes,
                                                                     size_t count) {
  if (count < kStride) {
    return CrcByPclmulFold(crc, bytes, count);
  }
  __m512i lanes0 = _mm512_xor_si512(Load512(bytes), _mm512_castsi128_si512(_mm_cvtsi32_si128(static_cast<int>(crc))));
  __m512i lanes1 = Load512(bytes + 64);
  __m512i lanes2 = Load512(bytes + 128);
  __m512i lanes3 = Load512(bytes + 192);
  bytes += kStride;
  count -= kStride;

  const __m512i across = Broadcast(crcfold::kFold2048);
  while (count >= kStride) {
    lanes0 = FoldInto512(lanes0, across, Load512(bytes));
    lanes1 = FoldInto512(lanes1, across, Load512(bytes + 64));
    lanes2 = FoldInto512(lanes2, across, Load512(bytes + 128));
    lanes3 = FoldInto512(lanes3, across, Load512(bytes + 192));
    bytes += kStride;
    count -= kStride;
  }

  const __m512i fold512 = Broadcast(crcfold::kFold512);
  __m512i lanes = FoldInto512(lanes0, fold512, lanes1);
  lanes = FoldInto512(lanes, fold512, lanes2);
  lanes = FoldInto512(lanes, fold512, lanes3);
  while (count >= 64) {
    lanes = FoldInto512(lanes, fold512, Load512(bytes));
    bytes += 64;
    count -= 64;
  }

  // The four 128-bit lanes into the last one: each moved by its distance from it.
  const __m512i toLast =
      _mm512_set_epi64(0, 0, static_cast<long long>(crcfold::kFold128.high), static_cast<long long>(crcfold::kFold128.low),
                       static_cast<long long>(crcfold::kFold256.high), static_cast<long long>(crcfold::kFold256.low),
                       static_cast<long long>(crcfold::kFold384.high), static_cast<long long>(crcfold::kFold384.low));
  const __m512i moved = _mm512_ternarylogic_epi64(_mm512_clmulepi64_epi128(lanes, toLast, 0x00),
                                                  _mm512_clmulepi64_epi128(lanes, toLast, 0x11),
                                                  _mm512_maskz_mov_epi64(0xC0, lanes), 0x96);
  const __m256i halves = _mm256_xor_si256(_mm512_castsi512_si256(moved), _mm512_extracti64x4_epi64(moved, 1));
  const __m128i lane = _mm_xor_si128(_mm256_castsi256_si128(halves), _mm256_extracti128_si256(halves, 1));
  return crcfold::FinishLane(lane, bytes, count);
}

}  // namespace qora
