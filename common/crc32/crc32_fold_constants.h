#pragma once

// Constants of carry-less-multiply folding for the reflected CRC-32 polynomial 0x04C11DB7. To move a
// 128-bit lane D bits further along the message, its low half is multiplied by the reflection of
// x^(D+32) mod P and its high half by that of x^(D-32) mod P (each shifted left by one).
#include <stdint.h>

namespace qora {
namespace crcfold {

struct FoldPair {
  uint64_t low;
  uint64_t high;
};

constexpr FoldPair kFold128 = {0x1751997d0u, 0x0ccaa009eu};
constexpr FoldPair kFold256 = {0x0f1da05aau, 0x15a546366u};
constexpr FoldPair kFold384 = {0x03db1ecdcu, 0x174359406u};
constexpr FoldPair kFold512 = {0x154442bd4u, 0x1c6e41596u};
constexpr FoldPair kFold1024 = {0x1e88ef372u, 0x14a7fe880u};
constexpr FoldPair kFold2048 = {0x11542778au, 0x1322d1430u};

// 64 bits down to 32: the reflection of x^64 mod P, shifted left by one.
constexpr uint64_t kFold64 = 0x163cd6124u;
// Barrett reduction: the reflected polynomial and the reflection of x^64 / P.
constexpr uint64_t kPolynomial = 0x1db710641u;
constexpr uint64_t kBarrettMu = 0x1f7011641u;

}  // namespace crcfold
}  // namespace qora
