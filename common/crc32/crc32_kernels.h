#pragma once

#include <stddef.h>
#include <stdint.h>

namespace qora {

// One way of taking the CRC-32 register over more bytes. Every kernel gives the same register as the
// byte table for the same bytes, however they are split between calls: a computation starts the
// register at kCrcPreset and complements it at the end.
typedef uint32_t (*CrcKernel)(uint32_t crc, const unsigned char* bytes, size_t count);

// The reference: one lookup in the reflected byte table per byte.
uint32_t CrcByByteTable(const uint32_t (&table)[256], uint32_t crc, const unsigned char* bytes, size_t count);

// Eight bytes per step through eight tables; runs on any x86 CPU.
uint32_t CrcBySlicing8(uint32_t crc, const unsigned char* bytes, size_t count);

// Carry-less-multiply folding over 128-bit lanes. Needs PCLMULQDQ and SSE4.1.
uint32_t CrcByPclmulFold(uint32_t crc, const unsigned char* bytes, size_t count);

// The same folding over 256-bit lanes. Needs VPCLMULQDQ and AVX2, with the wider registers enabled by
// the operating system, besides what CrcByPclmulFold needs.
uint32_t CrcByVpclmulAvx2Fold(uint32_t crc, const unsigned char* bytes, size_t count);

// The same folding over 512-bit lanes. Needs VPCLMULQDQ and AVX-512 (F, BW, VL), with the wider
// registers enabled by the operating system, besides what CrcByPclmulFold needs.
uint32_t CrcByVpclmulAvx512Fold(uint32_t crc, const unsigned char* bytes, size_t count);

}  // namespace qora
