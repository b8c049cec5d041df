#include "support/small_disk.h"

#include <sys/stat.h>
#include <sys/statvfs.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "support/scratch_folder.h"

namespace qora::collector::test {

bool CanMountTmpfs() {
  static const bool allowed = [] {
    ScratchFolder probe;
    const std::string command =
        "unshare -m --propagation private sh -c 'mount -t tmpfs -o size=1m tmpfs \"" + probe.path() +
        "\"' >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
  }();
  return allowed;
}

std::vector<std::string> TmpfsLauncher(const std::string& folder, int mebibytes) {
  return {"unshare", "-m", "--propagation", "private", "sh", "-c",
          "mount -t tmpfs -o size=" + std::to_string(mebibytes) + "m tmpfs \"$0\" && exec \"$@\"", folder};
}

uint64_t BytesOnDisk(const std::string& path, const std::string& skipping) {
  const auto counted = [&skipping](const std::string& file) -> uint64_t {
    if (!skipping.empty() && file.find(skipping) != std::string::npos) return 0;
    struct stat info {};
    if (lstat(file.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return 0;
    return static_cast<uint64_t>(info.st_blocks) * 512;
  };
  uint64_t bytes = counted(path);
  std::error_code error;
  // A file may go while the folder is walked (a journal segment forwarded, say): that is no error.
  for (std::filesystem::recursive_directory_iterator it(path, error), end; !error && it != end; it.increment(error)) {
    bytes += counted(it->path().string());
  }
  return bytes;
}

uint64_t FreeBytes(const std::string& path) {
  struct statvfs info {};
  if (statvfs(path.c_str(), &info) != 0) return 0;
  return static_cast<uint64_t>(info.f_bavail) * info.f_frsize;
}

}  // namespace qora::collector::test
