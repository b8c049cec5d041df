#include "file_crc.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#endif

namespace qora::manifest {
namespace {

#if defined(_WIN32)

std::string SystemError(const char* what, DWORD error) { return std::string(what) + ", error " + std::to_string(error); }

FileCrc Compute(const std::filesystem::path& path, const qora::CrcCalculator& calculator,
                const ReadBuffer& buffer, std::atomic<std::uint64_t>& bytesDone) {
  FileCrc result;
  // Every kind of sharing, as the agent opens files, so a file another program holds open is still read.
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, NULL);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    result.missing = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
    result.error = SystemError("cannot open", error);
    return result;
  }
  std::uint32_t crc = qora::kCrcPreset;
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(file, buffer.data(), static_cast<DWORD>(buffer.size()), &got, NULL)) {
      result.error = SystemError("cannot read", GetLastError());
      CloseHandle(file);
      return result;
    }
    if (got == 0) break;
    crc = qora::UpdateCrc(calculator, crc, buffer.data(), got);
    result.bytes += got;
    bytesDone += got;
  }
  CloseHandle(file);
  result.ok = true;
  result.crc = ~crc;
  return result;
}

#else

std::string SystemError(const char* what, int error) { return std::string(what) + ": " + std::strerror(error); }

FileCrc Compute(const std::filesystem::path& path, const qora::CrcCalculator& calculator,
                const ReadBuffer& buffer, std::atomic<std::uint64_t>& bytesDone) {
  FileCrc result;
  const int file = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (file < 0) {
    result.missing = errno == ENOENT || errno == ENOTDIR;
    result.error = SystemError("cannot open", errno);
    return result;
  }
  posix_fadvise(file, 0, 0, POSIX_FADV_SEQUENTIAL);
  std::uint32_t crc = qora::kCrcPreset;
  for (;;) {
    const ssize_t got = read(file, buffer.data(), buffer.size());
    if (got < 0) {
      if (errno == EINTR) continue;
      result.error = SystemError("cannot read", errno);
      close(file);
      return result;
    }
    if (got == 0) break;
    crc = qora::UpdateCrc(calculator, crc, buffer.data(), static_cast<std::uint32_t>(got));
    result.bytes += static_cast<std::uint64_t>(got);
    bytesDone += static_cast<std::uint64_t>(got);
  }
  close(file);
  result.ok = true;
  result.crc = ~crc;
  return result;
}

#endif

}  // namespace

FileCrc ComputeFileCrc(const std::filesystem::path& path, const qora::CrcCalculator& calculator,
                       const ReadBuffer& buffer, std::atomic<std::uint64_t>& bytesDone) {
  return Compute(path, calculator, buffer, bytesDone);
}

}  // namespace qora::manifest
