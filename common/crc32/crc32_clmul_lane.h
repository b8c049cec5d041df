#pragma once

// The 128-bit folding steps that every carry-less-multiply kernel ends with. Each function is compiled
// for PCLMULQDQ and SSE4.1 only, so the wider kernels can inline them too.
#include <immintrin.h>
#include <stddef.h>
#include <stdint.h>

#include "common/crc32/crc32_fold_constants.h"
#include "common/crc32/crc32_kernels.h"

#define QORA_CLMUL_TARGET __attribute__((target("pclmul,sse4.1")))

// 32-bit Windows promises only 4-byte stack alignment on entry; vector spills need 16 or more.
#if defined(__i386__)
#define QORA_VECTOR_ENTRY __attribute__((force_align_arg_pointer))
#else
#define QORA_VECTOR_ENTRY
#endif

namespace qora {
namespace crcfold {

QORA_CLMUL_TARGET inline __m128i Pair(FoldPair pair) {
  return _mm_set_epi64x(static_cast<long long>(pair.high), static_cast<long long>(pair.low));
}

// The lane moved `pair`'s distance further along, with the lane found there added in.
QORA_CLMUL_TARGET inline __m128i FoldInto(__m128i lane, __m128i pair, __m128i next) {
  const __m128i low = _mm_clmulepi64_si128(lane, pair, 0x00);
  const __m128i high = _mm_clmulepi64_si128(lane, pair, 0x11);
  return _mm_xor_si128(_mm_xor_si128(low, high), next);
}

// The register folded into the first four bytes of a lane.
QORA_CLMUL_TARGET inline __m128i WithRegister(__m128i lane, uint32_t crc) {
  return _mm_xor_si128(lane, _mm_cvtsi32_si128(static_cast<int>(crc)));
}

QORA_CLMUL_TARGET inline __m128i Load(const unsigned char* bytes) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes));
}

// Folds the remaining whole 16-byte blocks into `lane`, reduces it to the 32-bit register (down to 64
// bits, then Barrett reduction), and takes the last few bytes through the tables.
QORA_CLMUL_TARGET inline uint32_t FinishLane(__m128i lane, const unsigned char* bytes, size_t count) {
  const __m128i fold128 = Pair(kFold128);
  while (count >= 16) {
    lane = FoldInto(lane, fold128, Load(bytes));
    bytes += 16;
    count -= 16;
  }
  const __m128i low32Mask = _mm_setr_epi32(-1, 0, -1, 0);
  // 128 bits down to 64.
  __m128i x = _mm_xor_si128(_mm_srli_si128(lane, 8), _mm_clmulepi64_si128(lane, fold128, 0x10));
  // 64 bits down to 32, still to be reduced.
  const __m128i upper = _mm_srli_si128(x, 4);
  const __m128i fold64 = _mm_set_epi64x(0, static_cast<long long>(kFold64));
  x = _mm_xor_si128(_mm_clmulepi64_si128(_mm_and_si128(x, low32Mask), fold64, 0x00), upper);
  // Barrett reduction: the quotient by the polynomial, estimated with mu, taken off.
  const __m128i barrett = _mm_set_epi64x(static_cast<long long>(kBarrettMu), static_cast<long long>(kPolynomial));
  __m128i quotient = _mm_and_si128(_mm_clmulepi64_si128(_mm_and_si128(x, low32Mask), barrett, 0x10), low32Mask);
  x = _mm_xor_si128(x, _mm_clmulepi64_si128(quotient, barrett, 0x00));
  const uint32_t crc = static_cast<uint32_t>(_mm_extract_epi32(x, 1));
  return CrcBySlicing8(crc, bytes, count);
}

}  // namespace crcfold
}  // namespace qora
