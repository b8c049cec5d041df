#pragma once

// Writes .eh_frame and .debug_frame sections for the tests of the call frame information reader: CIEs
// and FDEs from a plain description, laid out as the DWARF and LSB documents describe them, apart from
// the reader. Instructions and augmentation data are given as bytes, composed with the helpers below.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qora::test {

// Little-endian fields and LEB128 numbers, as bytes to append.
std::string Le(uint64_t value, unsigned size);
std::string Uleb(uint64_t value);
std::string Sleb(int64_t value);

struct CiePlan {
  uint8_t version = 1;
  std::string augmentation;      // "zR" and the like; with a leading 'z' the data gets its length
  std::string augmentationData;  // what the letters after 'z' take
  uint8_t addressSize = 4;       // written by version 4 only, beside a segment selector size of zero
  uint64_t codeAlignment = 1;
  int64_t dataAlignment = -4;
  uint64_t returnAddressColumn = 8;
  std::string instructions;
  bool wide = false;  // a 64-bit length (and in .debug_frame a 64-bit id)
};

// How the FDEs of a CIE write their address; the section's address counts for pc-relative ones.
enum class FdeAddress { kAbsolute4, kAbsolute8, kPcRelative4, kUdata4 };

struct FdePlan {
  size_t cie = 0;  // index into the plan's CIEs
  uint64_t begin = 0;
  uint64_t length = 0;
  FdeAddress address = FdeAddress::kAbsolute4;
  // Written with its length when given; none is an empty one when the CIE's augmentation has a 'z'.
  std::optional<std::string> augmentationData;
  std::string instructions;
  bool wide = false;
};

struct CfiPlan {
  bool ehFrame = true;  // .eh_frame: CIE id 0 and pointers back to the CIE; else .debug_frame's forms
  uint64_t address = 0;  // where the section is loaded
  std::vector<CiePlan> cies;
  std::vector<FdePlan> fdes;  // after every CIE, in this order
  bool terminator = true;     // .eh_frame's zero length at the end
};

struct BuiltCfi {
  std::string bytes;
  std::vector<uint64_t> cieAt;
  std::vector<uint64_t> fdeAt;
};

BuiltCfi BuildCfi(const CfiPlan& plan);

}  // namespace qora::test
