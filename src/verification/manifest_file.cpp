#include "verification/manifest_file.h"

#include "log/log.h"
#include "verification/manifest_line_assembly.h"

namespace qora {

const wchar_t kManifestName[] = L"checksum.txt";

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
  LogWide(kManifestName);
  Log(", error: ");
  LogNumber(error);
  Log("\n");
}

}  // namespace qora
