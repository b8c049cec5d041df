#include "verification/win/compare_checksum.h"

#include <windows.h>

#include "common/manifest/manifest_name.h"
#include "log/win/log.h"
#include "verification/win/file_crc.h"
#include "verification/win/manifest_directory.h"
#include "verification/win/manifest_file.h"
#include "win/scoped_handle.h"

namespace qora {
namespace {

// Ends a failed comparison: the report names the file of the line at hand, with its size when the
// system can find it.
bool FailComparison(const ManifestFieldText& dataFileRelPath, InstallFailureReport& report) {
  CopyBounded(report.failedFileName, dataFileRelPath.chars);
  WIN32_FIND_DATAA found;
  ScopedFind search(FindFirstFileA(dataFileRelPath.chars, &found));
  if (!search.held()) {
    Log("FindFirstFile failed, ");
    Log(dataFileRelPath.chars);
    report.failedFileLength = 0;
    return false;
  }
  report.failedFileLength = found.nFileSizeLow;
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
      LogManifestError("Failed reading file ", GetLastError());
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

  ScopedHandle manifest(CreateFileW(kManifestNameWide, GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING,
                                   FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, NULL));
  if (!manifest.held()) {
    LogManifestError("Failed opening file ", GetLastError());
    return false;
  }
  return CompareManifest(manifest.get(), report);
}

}  // namespace qora
