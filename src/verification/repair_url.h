#pragma once

#include <stdint.h>

#include "common/text/bounded_text.h"

namespace qora {

constexpr uint32_t kRepairUrlCapacity = 513;
typedef BoundedText<char, kRepairUrlCapacity> RepairUrlText;

// The repair page on the web server, naming the file on which the install check stopped, its size and
// the system's version. The file name goes in byte for byte, backslashes and blanks included, except
// for a double quote: no real file name holds one, and in a URL handed to the shell it could end the
// browser's argument, so it travels as %22.
const char* BuildRepairUrl(const char* host, const char* failedFileName, uint32_t failedFileLength,
                           uint32_t osMajorVersion, uint32_t osMinorVersion, RepairUrlText& url);

}  // namespace qora
