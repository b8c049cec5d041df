#pragma once

// Writes synthetic 64-bit PE images for the unwinder's tests: headers, one section of data at
// kPeDataRva, and the exception directory pointing at a .pdata table the test lays out. The layout is
// written from the format's documentation on its own, apart from the reader's.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qora::test {

inline constexpr uint32_t kPeDataRva = 0x8000;  // where the section's bytes start in the image

// One unwind code's slot: the prolog offset, the operation and its info.
uint16_t UnwindSlot(uint8_t prologOffset, uint8_t op, uint8_t info);

struct UnwindRecord {
  uint8_t version = 1;
  uint8_t flags = 0;
  uint8_t prologSize = 0;
  uint8_t frameRegister = 0;
  uint8_t frameOffsetUnits = 0;  // in 16 bytes
  std::vector<uint16_t> slots;   // codes and their operands, the table's order
};
// The record's bytes; with `chained` (begin, end, unwind information) the chain flag and that entry.
std::vector<uint8_t> UnwindInfoBytes(const UnwindRecord& record,
                                     const std::optional<std::array<uint32_t, 3>>& chained = std::nullopt);

struct PeFunction {
  uint32_t begin = 0, end = 0;
  UnwindRecord unwind;
  std::optional<size_t> chainTo;  // the index of the function whose entry this record chains to
};

struct PePlan {
  uint32_t timeStamp = 0x5F000000;
  uint32_t sizeOfImage = 0x10000;
  uint16_t machine = 0x8664;
  std::vector<PeFunction> functions;  // written to .pdata in this order, each with its record after
};

struct BuiltImage {
  std::string bytes;
  size_t pdataAt = 0;               // file offset of .pdata
  std::vector<size_t> unwindInfoAt;  // file offset of each function's record
  std::vector<uint32_t> unwindInfoRva;
};

BuiltImage BuildPeImage(const PePlan& plan);

}  // namespace qora::test
