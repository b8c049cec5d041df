#include "verification/win/file_crc.h"

#include <windows.h>

#include "common/text/format_decimal.h"
#include "win/scoped_handle.h"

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

}  // namespace

bool ComputeFileCrc(CrcCalculator& calculator, const char* path, uint32_t& crc) {
  // Every kind of sharing, so files that other processes hold open, even for writing, can be read.
  ScopedHandle file(CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, NULL));
  if (!file.held()) {
    return Fail(calculator, "Failed opening file, error: ", GetLastError());
  }

  uint32_t crcRegister = kCrcPreset;
  DWORD got = 0;
  if (!ReadFile(file.get(), readBuffer, kReadBlockBytes, &got, NULL)) {
    return Fail(calculator, "Failed reading from file, error: ", GetLastError());
  }
  while (got > 0) {
    crcRegister = UpdateCrc(calculator, crcRegister, readBuffer, got);
    if (!ReadFile(file.get(), readBuffer, kReadBlockBytes, &got, NULL)) {
      return Fail(calculator, "Failed reading file, error: ", GetLastError());
    }
  }
  // The one close whose failure counts: the file's last bytes may be read but not be whole.
  if (!file.Close()) {
    return Fail(calculator, "Failed closing file handle, error: ", GetLastError());
  }
  crc = ~crcRegister;
  return true;
}

}  // namespace qora
