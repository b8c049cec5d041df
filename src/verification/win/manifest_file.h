#pragma once

#include <windows.h>

#include "common/manifest/manifest_line.h"

namespace qora {

enum class LineRead { Line, TooLong, Failed };

// Reads the manifest's next line, one byte per read call. A carriage return or line feed is stored as
// a terminator, so the line's text ends at the first of them (or at a NUL byte); a line feed or the
// end of the file ends the line. A line with more bytes before its line feed than the buffer holds is
// read to its end but kept only in part, and reported as TooLong. The rule itself is the assembly of
// manifest_line_assembly.h, shared with the manifest tool.
LineRead ReadManifestLine(HANDLE manifest, ManifestFieldText& line);

// Logs a failure of the manifest file itself: `what`, the manifest's name, ", error: " and the number.
void LogManifestError(const char* what, DWORD error);

}  // namespace qora
