#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "crash/minidump.h"
#include "crash/pe_cfi_sections.h"

namespace qora::collector {

// How a frame was found, in the words other minidump processors use: the crashing thread's registers,
// a module's unwind tables, the frame-pointer chain, or a scan of the stack for values that point into
// a module (a likely caller, not a certain one).
enum class FrameTrust { Context, Cfi, FramePointer, Scan };
std::string_view FrameTrustName(FrameTrust trust);  // "context", "cfi", "frame_pointer", "scan"

struct UnwoundFrame {
  // The instruction pointer for the first frame; a caller's return address for the others, so that the
  // call itself is the instruction before it (ask a symbolizer about address - 1).
  uint64_t address = 0;
  std::optional<size_t> module;  // index into Minidump::modules
  uint64_t offset = 0;           // from the module's base; the address itself when in no module
  uint64_t stackPointer = 0;     // the frame's own stack pointer
  FrameTrust trust = FrameTrust::Context;
};

inline constexpr size_t kMaxUnwoundFrames = 64;
// Chained unwind information longer than this is treated as broken: real compilers chain once or twice.
inline constexpr size_t kMaxUnwindChain = 32;

// What the symbol store holds of the dump's modules, by their index in Minidump::modules. What either
// gives must stay valid until UnwindStack returns.
struct ModuleBinaries {
  // The bytes of the module's stored image, or an empty view when there is none. An image whose time
  // stamp or image size differs from the module's is not used.
  std::function<std::string_view(size_t moduleIndex)> image;
  // The call frame information of the module's separate DWARF debug file, the one the store pairs with
  // its image (by the image's debug link, or by its build id), or null when there is none.
  std::function<const PeCfi*(size_t moduleIndex)> debugFile;
};

// The crashing thread's frames, innermost first, at most kMaxUnwoundFrames.
//
// x64: each caller is found with the unwind tables (.pdata and .xdata) of the module's binary: chained
// unwind information, frame registers, machine frames, and the prolog's progress when the address is
// inside it; an address in a module whose whole table has no entry for it is a leaf function, whose
// return address is at the stack pointer. Epilogs are not recognised: a crash in an epilog unwinds as
// if its instruction were in the body.
// x86: each caller is found with the DWARF call frame information of the module: its image's .eh_frame
// (and .debug_frame, when its DWARF was left in it), else its debug file's .debug_frame; where none has
// an FDE for the address, or the row cannot be followed (a register it needs is not known, a read
// outside the stack), through the frame-pointer chain (ebp), which must stay on the stack, move upwards
// and lead to an address in a module. A caller's row is the one at its return address less one.
// Where none finds the next caller (a module without its binary, an address in no module, a read
// outside the dump's memory or the binary's bytes), the stack is scanned from the last frame's stack
// pointer up, as ScanStack does, for the remaining frames. A caller at address zero ends the walk, and
// so does a loop: a stack pointer that does not move up, or a (address, stack pointer) pair seen before.
//
// Only the crashing thread's stack as the dump holds it is read, from its stack pointer up.
std::vector<UnwoundFrame> UnwindStack(const Minidump& dump, const ModuleBinaries& binaries);

}  // namespace qora::collector
