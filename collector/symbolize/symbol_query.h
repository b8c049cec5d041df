#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qora::collector {

// One frame to name, with the keys a minidump's module list gives: the module's file name and code id
// find the image in the symbol store; the image itself names its PDB or its DWARF debug file.
struct SymbolQuery {
  std::string moduleName;  // the module's file name; a full Windows path is cut to its last part
  std::string codeId;      // "%08X%x" of TimeDateStamp and SizeOfImage
  // The CodeView record the dump carries, when it has one: checked against the image's own record, so
  // that a module whose image in the store names another PDB is not named from it.
  std::string debugFileName;
  std::string debugId;
  uint64_t offset = 0;  // from the module's base
  // A caller's frame: its offset is a return address, so the symbolizer is asked about the byte before
  // it, which lies in the call instruction (the return address may be the first byte of the next line,
  // or of another function when the call is the last instruction).
  bool isCaller = false;
};

// A function into which the code at the frame's address was inlined, with the line of that call.
struct InlinedCall {
  std::string function;
  std::string file;
  std::optional<uint32_t> line;
};

struct SymbolizedFrame {
  std::string function;  // the innermost function at the address, inlined or not
  std::string file;      // empty when the debug information has no line for the address
  std::optional<uint32_t> line;
  std::vector<InlinedCall> inlinedInto;  // innermost caller first; the last one is the real function
};

enum class FrameStatus {
  kNamed,      // frame holds the answer
  kNoSymbols,  // the store lacks the image or every debug file it names: worth asking again when they arrive
  kUnknown,    // the symbolizer had the files and found nothing at the address, or the files were broken
  // The symbolizer died, hung or answered out of protocol on this frame's module: it may be a broken
  // file, so asking again is worth it only when new files arrive.
  kFailed,
  kNotAsked,  // no symbolizer, a pause after failures, or the dump's budget ran out: ask again later
};

struct FrameAnswer {
  FrameStatus status = FrameStatus::kNotAsked;
  std::optional<SymbolizedFrame> frame;
};

}  // namespace qora::collector
