#pragma once

#include <string>

#include "crash/byte_window.h"

namespace qora::collector {

// UTF-16 little-endian code units (an even number of bytes) as UTF-8. A surrogate without its partner
// becomes U+FFFD, so that the result is always valid UTF-8 (a NUL unit stays a NUL byte).
std::string Utf16LeToUtf8(ByteWindow units);

}  // namespace qora::collector
