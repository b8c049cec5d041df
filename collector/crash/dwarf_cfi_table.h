#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "crash/byte_window.h"

namespace qora::collector {

// DWARF call frame information as a 32-bit Windows image or its debug file holds it: the entries of an
// .eh_frame section (what mingw-w64's gcc writes for DWARF exception handling, kept in the image) or of
// a .debug_frame section (what it writes with -g where no unwind tables are asked for, moved to the
// debug file with the rest of the DWARF). Each is a list of CIEs (what a group of functions has in
// common) and FDEs (one function's address range and the instructions that describe its frame).
//
// The bytes may be anything: every length, offset and pointer is checked against the section, and an
// entry that does not read is passed over, as if its function had no call frame information.

enum class CfiFormat : uint8_t { kEhFrame, kDebugFrame };

struct CfiSection {
  CfiFormat format = CfiFormat::kEhFrame;
  std::string_view bytes;
  // Where the section's first byte is loaded, at the image's preferred base: .eh_frame's pc-relative
  // pointers count from their own address.
  uint64_t address = 0;
  unsigned addressSize = 4;  // of the image's architecture, for a CIE that does not give its own
};

// The CIE's augmentation: what the instructions need of it. A personality routine and a language-
// specific data area are read over, not used.
struct CommonInformation {
  uint64_t offset = 0;  // in the section
  uint8_t version = 0;  // 1, 3 or 4
  uint64_t codeAlignment = 0;
  int64_t dataAlignment = 0;
  uint64_t returnAddressColumn = 0;
  uint8_t pointerEncoding = 0;  // of the FDEs' addresses (the 'R' augmentation); absolute by default
  unsigned addressSize = 4;
  bool hasAugmentationData = false;  // 'z': each FDE has an augmentation data length
  bool signalFrame = false;          // 'S': the function was interrupted, not called
  ByteWindow instructions;           // the initial instructions, which every FDE's run starts with
  uint64_t instructionsOffset = 0;   // in the section, for pointers that count from their own address
};

struct FrameDescription {
  uint64_t offset = 0;  // in the section
  CommonInformation cie;
  uint64_t begin = 0;  // the function's first address
  uint64_t end = 0;    // one past its last
  ByteWindow instructions;
  uint64_t instructionsOffset = 0;
};

// DW_EH_PE pointer encodings: the format in the low nibble, what the value counts from in the high.
namespace pointer_encoding {
inline constexpr uint8_t kAbsolute = 0x00;
inline constexpr uint8_t kUleb128 = 0x01;
inline constexpr uint8_t kUdata2 = 0x02;
inline constexpr uint8_t kUdata4 = 0x03;
inline constexpr uint8_t kUdata8 = 0x04;
inline constexpr uint8_t kSigned = 0x08;  // as wide as an address, signed
inline constexpr uint8_t kSleb128 = 0x09;
inline constexpr uint8_t kSdata2 = 0x0A;
inline constexpr uint8_t kSdata4 = 0x0B;
inline constexpr uint8_t kSdata8 = 0x0C;
inline constexpr uint8_t kPcRelative = 0x10;
inline constexpr uint8_t kTextRelative = 0x20;
inline constexpr uint8_t kDataRelative = 0x30;
inline constexpr uint8_t kFunctionRelative = 0x40;
inline constexpr uint8_t kAligned = 0x50;
inline constexpr uint8_t kIndirect = 0x80;
inline constexpr uint8_t kOmit = 0xFF;
}  // namespace pointer_encoding

// Limits on what a section may make the reader do. Real compilers write augmentations of a few letters
// ("zR", "zPLR"); a table holds one FDE a function, and the largest programs have some hundred thousand.
inline constexpr size_t kMaxAugmentationLetters = 16;
inline constexpr size_t kMaxIndexedDescriptions = size_t{1} << 19;

// The CIE or FDE at an offset of the section; none when it is not one or does not read.
std::optional<CommonInformation> ReadCommonInformation(const CfiSection& section, uint64_t offset);
std::optional<FrameDescription> ReadFrameDescription(const CfiSection& section, uint64_t offset);

// A pointer in one of the encodings above, at `offset` of the section's bytes. Pc-relative pointers
// count from their own address; function-relative ones from `function` when one is given. Indirect,
// text- and data-relative pointers name places a PE image does not give them and do not read.
std::optional<uint64_t> ReadEncodedPointer(const CfiSection& section, uint8_t encoding, unsigned addressSize,
                                           uint64_t& offset, std::optional<uint64_t> function = std::nullopt);

// A section's FDEs by address, to find a function's in a logarithmic number of steps. Built once, in
// one pass over the section; an FDE whose entry or CIE does not read is left out, and so is any past
// kMaxIndexedDescriptions.
class CfiTable {
 public:
  static CfiTable Index(const CfiSection& section);

  size_t size() const { return entries_.size(); }
  // The FDE whose range holds the address; none when no FDE does.
  std::optional<FrameDescription> Find(uint64_t address) const;

 private:
  struct Entry {
    uint64_t begin = 0;
    uint64_t end = 0;
    uint64_t offset = 0;
  };

  CfiSection section_;
  std::vector<Entry> entries_;  // by begin address
};

}  // namespace qora::collector
