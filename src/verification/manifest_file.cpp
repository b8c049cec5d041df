#include "verification/manifest_file.h"

#include "log/log.h"

namespace qora {
namespace {

constexpr uint32_t kLineBytes = kManifestLineCapacity - 1;

}  // namespace

const wchar_t kManifestName[] = L"checksum.txt";

LineRead ReadManifestLine(HANDLE manifest, ManifestFieldText& line) {
  uint32_t stored = 0;
  bool tooLong = false;
  for (;;) {
    char byte = 0;
    DWORD got = 0;
    if (!ReadFile(manifest, &byte, 1, &got, NULL)) {
      line.chars[stored] = 0;
      return LineRead::Failed;
    }
    if (got == 0 || byte == '\n') {
      line.chars[stored] = 0;
      return tooLong ? LineRead::TooLong : LineRead::Line;
    }
    if (stored == kLineBytes) {
      tooLong = true;
      continue;
    }
    line.chars[stored++] = byte == '\r' ? 0 : byte;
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
