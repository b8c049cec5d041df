#include "verification/compare_checksum.h"

#include <windows.h>

#include "log/log.h"
#include "verification/file_crc.h"

namespace qora {
namespace {

const wchar_t kManifestName[] = L"checksum.txt";
constexpr uint32_t kLineBytes = kManifestLineCapacity - 1;
constexpr DWORD kModuleFileCapacity = MAX_PATH;

enum class LineRead { Line, TooLong, Failed };

// Moves into the manifest's directory. A failure to change is ignored: the manifest is then looked for
// wherever the current directory is.
void EnterManifestDirectory(const ModulePathText& overrideModulePath) {
  if (overrideModulePath.chars[0] != 0) {
    Log("overriding module path with ");
    LogWide(overrideModulePath.chars);
    Log("\n");
    SetCurrentDirectoryW(overrideModulePath.chars);
    return;
  }
  wchar_t modulePath[kModuleFileCapacity];
  const DWORD length = GetModuleFileNameW(NULL, modulePath, kModuleFileCapacity);
  if (length == 0 || length >= kModuleFileCapacity) {
    modulePath[0] = 0;  // no path, or a cut one that would name another directory
  }
  ModulePathText moduleDirectory;
  ModuleDirectory(modulePath, moduleDirectory);
  SetCurrentDirectoryW(moduleDirectory.chars);
  Log("CompareChecksum module path: ");
  LogWide(moduleDirectory.chars);
  Log("\n");
}

// Reads one line, one byte per call. A carriage return or line feed is stored as a terminator, so the
// line's text ends at the first of them (or at a NUL byte); a line feed or the end of the file ends the
// line. A line with more bytes before its line feed than the buffer holds is read to its end but kept
// only in part.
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

// Ends a failed comparison: the report names the file of the line at hand, with its size when the
// system can find it.
bool FailComparison(const ManifestFieldText& dataFileRelPath, InstallFailureReport& report) {
  CopyBounded(report.failedFileName, dataFileRelPath.chars);
  WIN32_FIND_DATAA found;
  HANDLE search = FindFirstFileA(dataFileRelPath.chars, &found);
  if (search == INVALID_HANDLE_VALUE) {
    Log("FindFirstFile failed, ");
    Log(dataFileRelPath.chars);
    report.failedFileLength = 0;
    return false;
  }
  report.failedFileLength = found.nFileSizeLow;
  FindClose(search);
  return false;
}

bool CompareManifest(HANDLE manifest, InstallFailureReport& report) {
  CrcCalculator calculator;
  SetUpCrcCalculator(calculator);
  uint32_t filesCompared = 0;
  ManifestFieldText line;
  ManifestFieldText crcStr;
  ManifestFieldText dataFileRelPath;
  EmptyText(dataFileRelPath);

  for (;;) {
    const LineRead read = ReadManifestLine(manifest, line);
    if (read == LineRead::Failed) {
      const DWORD error = GetLastError();
      Log("Failed reading file ");
      LogWide(kManifestName);
      Log(", error: ");
      LogNumber(error);
      Log("\n");
      return FailComparison(dataFileRelPath, report);
    }
    if (read == LineRead::TooLong) {
      Log("Failed parsing string, line longer than 260 bytes: ");
      Log(line.chars);
      Log("\n");
      EmptyText(dataFileRelPath);
      return FailComparison(dataFileRelPath, report);
    }
    if (line.chars[0] == 0) {
      Log("Number of files compared: ");
      LogNumber(filesCompared);
      Log("\n");
      return filesCompared != 0;
    }

    SplitManifestLine(line.chars, crcStr, dataFileRelPath);
    if (crcStr.chars[0] == 0 || dataFileRelPath.chars[0] == 0) {
      Log("Failed parsing string, crcStr: ");
      Log(crcStr.chars);
      Log(", dataFileRelPath: ");
      Log(dataFileRelPath.chars);
      Log("\n");
      return FailComparison(dataFileRelPath, report);
    }
    const uint32_t expected = ParseCrcValue(crcStr.chars);
    uint32_t computed = 0;
    if (!ComputeFileCrc(calculator, dataFileRelPath.chars, computed)) {
      Log("Failed generating checksum, error: ");
      Log(calculator.lastError.chars);
      Log("\n");
      return FailComparison(dataFileRelPath, report);
    }
    if (computed != expected) {
      Log("NOT matching ");
      Log(dataFileRelPath.chars);
      Log(" ");
      LogNumber(computed);
      Log(" (expected ");
      LogNumber(expected);
      Log(")\n");
      return FailComparison(dataFileRelPath, report);
    }
    Log("  matching ");
    Log(dataFileRelPath.chars);
    Log(" ");
    LogNumber(computed);
    Log("\n");
    ++filesCompared;
  }
}

}  // namespace

bool CompareChecksum(const ModulePathText& overrideModulePath, InstallFailureReport& report) {
  EmptyText(report.failedFileName);
  report.failedFileLength = 0;
  EnterManifestDirectory(overrideModulePath);

  HANDLE manifest = CreateFileW(kManifestName, GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, NULL);
  if (manifest == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    Log("Failed opening file ");
    LogWide(kManifestName);
    Log(", error: ");
    LogNumber(error);
    Log("\n");
    return false;
  }
  const bool passed = CompareManifest(manifest, report);
  CloseHandle(manifest);
  return passed;
}

}  // namespace qora
