#pragma once

#include <stdint.h>

#include "common/manifest/manifest_line.h"

namespace qora {

// Where the line being assembled stands: how many bytes it holds, and whether bytes were dropped.
struct ManifestLineProgress {
  uint32_t stored;
  bool tooLong;
};

enum class LineStep { More, Line, TooLong };

// Begins a new line.
void StartManifestLine(ManifestLineProgress& progress);

// Takes the manifest's next byte into the line. A carriage return is stored as a terminator, so the
// line's text ends at the first carriage return, line feed or NUL byte; a line feed ends the line. Bytes
// beyond the 260 a line holds are dropped, and the line then ends as TooLong. Gives More until the line
// has ended.
LineStep FeedManifestByte(ManifestFieldText& line, ManifestLineProgress& progress, char byte);

// Ends the line where the bytes end (the end of the file, or a read that failed).
LineStep EndManifestLine(ManifestFieldText& line, ManifestLineProgress& progress);

}  // namespace qora
