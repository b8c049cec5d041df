#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qora::symbols {

using Guid = std::array<uint8_t, 16>;  // as stored: Data1, Data2 and Data3 little-endian, then Data4

// The ids under which a symbol server files a file, in the form the collector reads from a minidump's
// module list and the store keeps on disk:
// - code id: a PE image's TimeDateStamp as eight upper-case hex digits, then its SizeOfImage in
//   lower-case hex without leading zeros ("%08X%x", as symbol servers and their clients build it);
// - debug id: the CodeView GUID as 32 upper-case hex digits (Data1, Data2, Data3, then the eight bytes
//   of Data4), then the age in upper-case hex without leading zeros.
std::string CodeId(uint32_t timeDateStamp, uint32_t sizeOfImage);
std::string DebugId(const Guid& guid, uint32_t age);

struct CodeIdParts {
  uint32_t timeDateStamp = 0;
  uint32_t sizeOfImage = 0;
};
struct DebugIdParts {
  Guid guid{};
  uint32_t age = 0;
};

// An id read back, in any letter case (symbol servers match ids as Windows matches file names), but
// with no leading zero in the size or age: one file has one id. Nothing when the text is not one.
std::optional<CodeIdParts> ParseCodeId(std::string_view text);
std::optional<DebugIdParts> ParseDebugId(std::string_view text);

}  // namespace qora::symbols
