#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "crash/byte_window.h"

namespace qora::collector {

// The x64 unwind tables of a 64-bit PE image (an exe or a dll), read from the file's own bytes: the
// RUNTIME_FUNCTION entries of .pdata, found through the exception data directory, and the UNWIND_INFO
// records of .xdata they point at. The bytes are a stored binary and may be anything: every offset, size
// and count is checked against them, and what does not fit is treated as absent.

// A function's range and its unwind information, as addresses relative to the image's base.
struct RuntimeFunction {
  uint32_t begin = 0;
  uint32_t end = 0;  // one past the last byte
  uint32_t unwindInfo = 0;
};

enum class UnwindOp : uint8_t {
  PushNonvol = 0,     // push reg
  AllocLarge = 1,     // sub rsp, n: n/8 in the next slot, or n in the next two
  AllocSmall = 2,     // sub rsp, 8 to 128
  SetFpreg = 3,       // lea framereg, [rsp + frame offset]
  SaveNonvol = 4,     // mov [rsp + n], reg: n/8 in the next slot
  SaveNonvolFar = 5,  // the same, n in the next two slots
  Epilog = 6,         // version 2 only: where an epilog is; nothing to undo
  SaveXmm128 = 8,     // movaps [rsp + n], xmm: n/16 in the next slot
  SaveXmm128Far = 9,  // the same, n in the next two slots
  PushMachframe = 10, // the processor pushed a machine frame (with an error code when info is 1)
};

// One unwind code with the slots it spans decoded.
struct UnwindCode {
  uint8_t prologOffset = 0;  // the offset in the prolog just past the instruction it undoes
  UnwindOp op = UnwindOp::PushNonvol;
  uint8_t info = 0;          // the register, or for a machine frame whether an error code was pushed
  uint32_t value = 0;        // bytes allocated, or the save's offset in bytes
};

inline constexpr uint8_t kUnwindFlagChainInfo = 0x4;

struct UnwindInfo {
  uint8_t version = 0;  // 1 or 2
  uint8_t flags = 0;
  uint8_t prologSize = 0;
  uint8_t frameRegister = 0;  // 0 when the function keeps no frame register
  uint32_t frameOffset = 0;   // in bytes: the frame register is rsp + frameOffset once set
  std::vector<UnwindCode> codes;  // in the table's order: the prolog's last instruction first
  std::optional<RuntimeFunction> chained;  // the entry whose unwinding comes next, with the chain flag
};

class PeUnwindTables {
 public:
  // The image's tables, or none when the bytes are not an x64 PE image whose headers lie inside them.
  // An image without .pdata, or with one cut short, reads: it has fewer functions, or none.
  static std::optional<PeUnwindTables> Read(std::string_view image);

  uint32_t timeStamp() const { return timeStamp_; }
  uint32_t sizeOfImage() const { return sizeOfImage_; }
  size_t functionCount() const { return functions_.size() / kRuntimeFunctionSize; }
  // Whether the file holds all of .pdata. When it does not, an address without an entry may be in a
  // function whose entry was cut off, so it tells nothing about a leaf function.
  bool complete() const { return complete_; }

  // The entry whose range holds the address, by binary search (the table is sorted by begin address);
  // none when no entry holds it, as for a leaf function. An entry that points at another entry rather
  // than at unwind information is followed once.
  std::optional<RuntimeFunction> FunctionAt(uint32_t rva) const;

  // The unwind information at the address; none when it is cut short, of an unknown version, or holds
  // an unknown code or one whose slots run past the count.
  std::optional<UnwindInfo> UnwindInfoAt(uint32_t rva) const;

 private:
  static constexpr uint32_t kRuntimeFunctionSize = 12;

  struct Section {
    uint32_t virtualAddress = 0;
    ByteWindow bytes;  // the section's raw data
  };

  // The file's bytes at [rva, rva + length), when one section's raw data holds them all.
  std::optional<ByteWindow> At(uint32_t rva, uint32_t length) const;
  // As much of [rva, rva + length) as the section holding rva has, from rva on.
  std::optional<ByteWindow> AtMost(uint32_t rva, uint32_t length) const;
  RuntimeFunction FunctionEntry(size_t index) const;

  uint32_t timeStamp_ = 0;
  uint32_t sizeOfImage_ = 0;
  std::vector<Section> sections_;
  ByteWindow functions_;
  bool complete_ = false;
};

}  // namespace qora::collector
