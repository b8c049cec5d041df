#pragma once

#include <string>
#include <string_view>

#include "events/byte_window.h"

namespace qora::collector {

inline constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";  // U+FFFD

// UTF-16 little-endian code units (an even number of bytes) as UTF-8. A surrogate without its partner
// becomes U+FFFD, so that the result is always valid UTF-8.
std::string Utf16LeToUtf8(ByteWindow units);

// Bytes that should be UTF-8 (a debug file name, written by whatever tool linked the module), with
// each byte that does not start a valid sequence replaced by U+FFFD.
std::string ValidUtf8(std::string_view bytes);

// Well-formed UTF-8: no overlong forms, no surrogates, nothing past U+10FFFF.
bool IsValidUtf8(std::string_view text);

}  // namespace qora::collector
