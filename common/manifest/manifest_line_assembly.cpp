#include "common/manifest/manifest_line_assembly.h"

namespace qora {
namespace {

constexpr uint32_t kLineBytes = kManifestLineCapacity - 1;

}  // namespace

void StartManifestLine(ManifestLineProgress& progress) {
  progress.stored = 0;
  progress.tooLong = false;
}

LineStep FeedManifestByte(ManifestFieldText& line, ManifestLineProgress& progress, char byte) {
  if (byte == '\n') {
    return EndManifestLine(line, progress);
  }
  if (progress.stored == kLineBytes) {
    progress.tooLong = true;
    return LineStep::More;
  }
  line.chars[progress.stored++] = byte == '\r' ? 0 : byte;
  return LineStep::More;
}

LineStep EndManifestLine(ManifestFieldText& line, ManifestLineProgress& progress) {
  line.chars[progress.stored] = 0;
  return progress.tooLong ? LineStep::TooLong : LineStep::Line;
}

}  // namespace qora
