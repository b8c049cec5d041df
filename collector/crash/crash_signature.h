#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "crash/minidump.h"

namespace qora::collector {

// What makes two crashes the same crash: the module the exception happened in, its file version, the
// exception address's offset in it, and the exception code. Its text has four fields split by blanks,
//
//     QORAClient.exe 4.2.1.907 +0x1a2b 0xC0000005
//     unknown - 0x7ffe12345678 0xC0000005
//
// module file name (blanks and control characters as "_", an empty name as "_"), file version ("-" when it has none),
// "+0x" and the offset in lower-case hex (or "0x" and the absolute address when the address is in no
// module, which is then named "unknown"), and the code as "0x" and eight upper-case hex digits. The id
// is FNV-1a 64 of the text with its ASCII letters in lower case (file names on Windows ignore case),
// as 16 lower-case hex digits: a stable name for the crash in URLs, /api/crashes/<id>.
struct CrashSignature {
  std::string module;
  std::string version;
  bool inModule = false;
  uint64_t offset = 0;  // from the module's base; the absolute address when in no module
  uint32_t code = 0;
  std::string text;
  std::string id;
};

inline constexpr std::string_view kUnknownModule = "unknown";
inline constexpr size_t kMaxSignatureModuleBytes = 255;  // longer file names are cut, at a character's start

// The signature of the dump's exception.
CrashSignature SignCrash(const Minidump& dump);

// The same from the fields alone: the faulting module's recorded name and version (no name when the
// address is in no module), the offset or address, and the code.
CrashSignature MakeCrashSignature(std::optional<std::string_view> modulePath,
                                  const std::optional<std::array<uint16_t, 4>>& version, uint64_t offset,
                                  uint32_t code);

// The file name of a recorded module path, as signatures and frames show it: the text after the last
// backslash or slash, blanks and control characters made "_", at most kMaxSignatureModuleBytes.
std::string ModuleFileName(std::string_view path);

// The id of a signature text.
std::string CrashSignatureId(std::string_view text);

}  // namespace qora::collector
