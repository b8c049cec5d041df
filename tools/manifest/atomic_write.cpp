#include "atomic_write.h"

#include <atomic>

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#endif

namespace qora::manifest {
namespace fs = std::filesystem;
namespace {

std::atomic<unsigned> tempCounter{0};

#if defined(_WIN32)

std::string Failure(const char* what, const fs::path& path) {
  return std::string(what) + " " + path.u8string() + ", error " + std::to_string(GetLastError());
}

bool Write(const fs::path& target, const fs::path& temp, const std::string& bytes, std::string& error) {
  HANDLE file = CreateFileW(temp.c_str(), GENERIC_WRITE, 0, NULL, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, NULL);
  if (file == INVALID_HANDLE_VALUE) {
    error = Failure("cannot create", temp);
    return false;
  }
  DWORD written = 0;
  const bool ok = WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, NULL) &&
                  written == bytes.size() && FlushFileBuffers(file);
  if (!ok) error = Failure("cannot write", temp);
  CloseHandle(file);
  if (ok && !MoveFileExW(temp.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    error = Failure("cannot rename the new manifest to", target);
    DeleteFileW(temp.c_str());
    return false;
  }
  if (!ok) DeleteFileW(temp.c_str());
  return ok;
}

std::string ProcessId() { return std::to_string(GetCurrentProcessId()); }

#else

std::string Failure(const char* what, const fs::path& path) {
  return std::string(what) + " " + path.string() + ": " + std::strerror(errno);
}

bool WriteAll(int file, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t wrote = write(file, bytes.data() + done, bytes.size() - done);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return false;
    done += static_cast<std::size_t>(wrote);
  }
  return true;
}

bool Write(const fs::path& target, const fs::path& temp, const std::string& bytes, std::string& error) {
  const int file = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (file < 0) {
    error = Failure("cannot create", temp);
    return false;
  }
  bool ok = WriteAll(file, bytes) && fsync(file) == 0;
  if (!ok) error = Failure("cannot write", temp);
  if (close(file) != 0 && ok) {
    error = Failure("cannot write", temp);
    ok = false;
  }
  if (ok && rename(temp.c_str(), target.c_str()) != 0) {
    error = Failure("cannot rename the new manifest to", target);
    ok = false;
  }
  if (!ok) {
    unlink(temp.c_str());
    return false;
  }
  // The rename itself reaches the disk with the folder.
  const int folder = open(target.parent_path().empty() ? "." : target.parent_path().c_str(), O_RDONLY | O_CLOEXEC);
  if (folder >= 0) {
    fsync(folder);
    close(folder);
  }
  return true;
}

std::string ProcessId() { return std::to_string(getpid()); }

#endif

}  // namespace

bool WriteFileAtomically(const fs::path& target, const std::string& bytes, std::string& error) {
  fs::path temp = target;
  temp += ".tmp-" + ProcessId() + "-" + std::to_string(tempCounter++);
  return Write(target, temp, bytes, error);
}

}  // namespace qora::manifest
