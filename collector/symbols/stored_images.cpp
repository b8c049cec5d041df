#include "symbols/stored_images.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <system_error>

#include "host/scoped_fd.h"
#include "symbols/file_bytes.h"

namespace qora::collector {

namespace fs = std::filesystem;

std::vector<symbols::PeImage> ImagesStoredUnder(const fs::path& root, const symbols::StorePath& place) {
  std::vector<symbols::PeImage> images;
  std::error_code error;
  for (fs::directory_iterator it(root, error), end; !error && it != end && images.size() < kMaxImagesUnderOneId;
       it.increment(error)) {
    const std::string name = it->path().filename().string();
    const auto candidate = symbols::MakeStorePath(name, place.id);
    if (!candidate || candidate->name != name) continue;
    const ScopedFd file(open((root / candidate->Relative()).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    struct stat status {};
    if (!file.valid() || fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode)) continue;
    const symbols::PeReading reading = symbols::ReadPeImage(FileBytes(file.get()));
    if (reading.image && !reading.image->debugOnly && reading.image->CodeId() == place.id) {
      images.push_back(*reading.image);
    }
  }
  return images;
}

}  // namespace qora::collector
