#pragma once

#include <stdint.h>

#include "common/text/bounded_text.h"

namespace qora {

constexpr uint32_t kManifestLineCapacity = 261;  // 260 bytes of a line and the terminator
typedef BoundedText<char, kManifestLineCapacity> ManifestFieldText;

// Splits a manifest line at its first space: the expected checksum before it, the file's path after
// it, verbatim. Without a space the whole line is crcStr and the path stays empty.
void SplitManifestLine(const char* line, ManifestFieldText& crcStr, ManifestFieldText& dataFileRelPath);

// The value of crcStr: its leading decimal digits, modulo 2^32. Text without a leading digit is 0.
uint32_t ParseCrcValue(const char* crcStr);

}  // namespace qora
