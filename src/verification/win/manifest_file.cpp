#include "verification/win/manifest_file.h"

#include "common/manifest/manifest_line_assembly.h"
#include "common/manifest/manifest_name.h"
#include "log/win/log.h"

namespace qora {

LineRead ReadManifestLine(HANDLE manifest, ManifestFieldText& line) {
  ManifestLineProgress progress;
  StartManifestLine(progress);
  for (;;) {
    char byte = 0;
    DWORD got = 0;
    if (!ReadFile(manifest, &byte, 1, &got, NULL)) {
      EndManifestLine(line, progress);
      return LineRead::Failed;
    }
    const LineStep step = got == 0 ? EndManifestLine(line, progress) : FeedManifestByte(line, progress, byte);
    if (step == LineStep::Line) return LineRead::Line;
    if (step == LineStep::TooLong) return LineRead::TooLong;
  }
}

void LogManifestError(const char* what, DWORD error) {
  Log(what);
  LogWide(kManifestNameWide);
  Log(", error: ");
  LogNumber(error);
  Log("\n");
}

}  // namespace qora
