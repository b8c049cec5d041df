#include "verification/file_crc.h"

#include <windows.h>

#include "common/text/format_decimal.h"

namespace qora {
namespace {

constexpr DWORD kReadBlockBytes = 65536;
// On a page boundary, as the page-cache pages the system copies from are, whatever the linker puts
// before it: the copy's speed then does not depend on the build, and the wide kernels' loads never
// straddle a cache line.
alignas(4096) unsigned char readBuffer[kReadBlockBytes];

bool Fail(CrcCalculator& calculator, const char* what, DWORD error) {
  DecimalText decimal;
  CopyBounded(calculator.lastError, what);
  AppendBounded(calculator.lastError, FormatDecimal(error, decimal));
  return false;
}

bool FailAndClose(CrcCalculator& calculator, const char* what, HANDLE file) {
  const DWORD error = GetLastError();
  CloseHandle(file);
  return Fail(calculator, what, error);
}

}  // namespace

bool ComputeFileCrc(CrcCalculator& calculator, const char* path, uint32_t& crc) {
  // Every kind of sharing, so files that other processes hold open, even for writing, can be read.
  HANDLE file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, NULL);
  if (file == INVALID_HANDLE_VALUE) {
    return Fail(calculator, "Failed opening file, error: ", GetLastError());
  }

  uint32_t crcRegister = kCrcPreset;
  DWORD got = 0;
  if (!ReadFile(file, readBuffer, kReadBlockBytes, &got, NULL)) {
    return FailAndClose(calculator, "Failed reading from file, error: ", file);
  }
  while (got > 0) {
    crcRegister = UpdateCrc(calculator, crcRegister, readBuffer, got);
    if (!ReadFile(file, readBuffer, kReadBlockBytes, &got, NULL)) {
      return FailAndClose(calculator, "Failed reading file, error: ", file);
    }
  }
  if (!CloseHandle(file)) {
    return Fail(calculator, "Failed closing file handle, error: ", GetLastError());
  }
  crc = ~crcRegister;
  return true;
}

}  // namespace qora
