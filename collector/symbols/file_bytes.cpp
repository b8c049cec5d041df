#include "symbols/file_bytes.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace qora::collector {

FileBytes::FileBytes(int descriptor) : descriptor_(descriptor) {
  struct stat status {};
  if (fstat(descriptor, &status) == 0 && status.st_size > 0) size_ = static_cast<uint64_t>(status.st_size);
}

bool FileBytes::Read(uint64_t offset, void* out, size_t length) const {
  if (offset > size_ || length > size_ - offset) return false;
  auto* target = static_cast<char*>(out);
  while (length > 0) {
    const ssize_t got = pread(descriptor_, target, length, static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    target += got;
    offset += static_cast<uint64_t>(got);
    length -= static_cast<size_t>(got);
  }
  return true;
}

}  // namespace qora::collector
