#include "symbols/symbol_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <random>
#include <vector>

#include "host/scoped_fd.h"
#include "symbols/stored_images.h"

namespace qora::collector {

namespace fs = std::filesystem;

namespace {

constexpr const char* kTempPrefix = ".upload-";
constexpr auto kStaleUpload = std::chrono::hours(1);

std::string TempName() {
  static thread_local std::mt19937_64 random(std::random_device{}());
  char text[40];
  std::snprintf(text, sizeof text, "%s%016llx", kTempPrefix, static_cast<unsigned long long>(random()));
  return text;
}

// A folder of the store, made 0700 when missing and opened without following a link. A folder made
// here is made durable in its parent, so that a file stored in it later survives a power cut with it.
ScopedFd OpenFolder(const fs::path& folder) {
  if (mkdir(folder.c_str(), 0700) == 0) {
    const ScopedFd parent(open(folder.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!parent.valid() || fsync(parent.get()) != 0) return ScopedFd();
  } else if (errno != EEXIST) {
    return ScopedFd();
  }
  return ScopedFd(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

std::optional<StoredSymbol> StatStored(const fs::path& root, const StorePath& path) {
  StoredSymbol stored;
  stored.path = path;
  stored.file = root / path.name / path.id / path.name;
  struct stat status {};
  if (lstat(stored.file.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
  stored.size = static_cast<uint64_t>(status.st_size);
  stored.uploadedUnixSeconds = static_cast<int64_t>(status.st_mtime);
  return stored;
}

bool IsStale(const fs::directory_entry& entry) {
  std::error_code error;
  const auto written = entry.last_write_time(error);
  return !error && fs::file_time_type::clock::now() - written > kStaleUpload;
}

// The entries of a folder; none when it cannot be read (removed meanwhile, say), rather than an
// exception in the middle of a listing.
std::vector<fs::directory_entry> EntriesOf(const fs::path& folder) {
  std::vector<fs::directory_entry> entries;
  std::error_code error;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) entries.push_back(*it);
  return entries;
}

bool IsFolder(const fs::directory_entry& entry) {
  std::error_code error;
  return entry.is_directory(error) && !entry.is_symlink(error);
}

// Each stored file once, through a visitor; what does not follow the layout is left alone.
template <typename Visit>
void EachStored(const fs::path& root, bool removeStaleUploads, Visit visit) {
  for (const auto& nameFolder : EntriesOf(root)) {
    if (!IsFolder(nameFolder)) continue;
    for (const auto& idFolder : EntriesOf(nameFolder.path())) {
      if (!IsFolder(idFolder)) continue;
      const auto path = MakeStorePath(nameFolder.path().filename().string(), idFolder.path().filename().string());
      if (!path || path->name != nameFolder.path().filename() || path->id != idFolder.path().filename()) continue;
      if (removeStaleUploads) {
        for (const auto& file : EntriesOf(idFolder.path())) {
          if (file.path().filename().string().rfind(kTempPrefix, 0) == 0 && IsStale(file)) {
            std::error_code ignored;
            fs::remove(file.path(), ignored);
          }
        }
      }
      if (auto stored = StatStored(root, *path)) visit(*stored);
    }
  }
}

}  // namespace

SymbolStore::SymbolStore(fs::path root, SymbolStoreLimits limits, SymbolRoomCheck hasRoom)
    : root_(std::move(root)), limits_(limits), hasRoom_(std::move(hasRoom)) {
  if (mkdir(root_.c_str(), 0700) != 0 && errno != EEXIST) {
    throw fs::filesystem_error("cannot make the symbol folder", root_, std::error_code(errno, std::generic_category()));
  }
  if (!fs::is_directory(root_)) {
    throw fs::filesystem_error("the symbol folder is not a folder", root_, std::make_error_code(std::errc::not_a_directory));
  }
  uint64_t held = 0;
  EachStored(root_, true, [&](const StoredSymbol& stored) { held += stored.size; });
  quota_ = std::make_shared<StoreQuota>(limits_.quotaBytes, held);
}

std::optional<StoredSymbol> SymbolStore::Find(const StorePath& path) const { return StatStored(root_, path); }

SymbolUploadStart SymbolStore::Begin(const StorePath& path, std::optional<uint64_t> declaredBytes) {
  auto refuse = [](SymbolStoreStatus status, std::string detail) {
    return SymbolUploadStart{nullptr, {status, std::move(detail)}};
  };
  if (Find(path)) return refuse(SymbolStoreStatus::kAlreadyStored, path.Relative());
  if (declaredBytes) {
    if (*declaredBytes > limits_.maxFileBytes) {
      return refuse(SymbolStoreStatus::kTooLarge, "larger than " + std::to_string(limits_.maxFileBytes) + " bytes");
    }
    // A look, not a reservation: the pieces reserve as they come.
    if (!quota_->Reserve(*declaredBytes)) return refuse(SymbolStoreStatus::kQuotaFull, "the symbol quota is full");
    quota_->Release(*declaredBytes);
  }
  if (hasRoom_ && !hasRoom_(declaredBytes.value_or(0))) {
    return refuse(SymbolStoreStatus::kNoRoom, "the disk is too full");
  }
  if (!OpenFolder(root_ / path.name).valid()) return refuse(SymbolStoreStatus::kFailed, std::strerror(errno));
  ScopedFd folder = OpenFolder(root_ / path.name / path.id);
  if (!folder.valid()) return refuse(SymbolStoreStatus::kFailed, std::strerror(errno));
  std::string tempName = TempName();
  ScopedFd file(openat(folder.get(), tempName.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!file.valid()) return refuse(SymbolStoreStatus::kFailed, std::strerror(errno));
  SymbolUpload::Limits limits{limits_.maxFileBytes, hasRoom_};
  std::unique_ptr<SymbolUpload> upload(
      new SymbolUpload(path, std::move(folder), std::move(file), std::move(tempName), limits, quota_));
  if (path.form == SymbolIdForm::kCodeId) {
    upload->imagesUnderId_ = [root = root_, path] { return ImagesStoredUnder(root, path); };
  }
  return {std::move(upload), {}};
}

SymbolPage SymbolStore::List(std::string_view after, size_t limit) const {
  limit = std::clamp<size_t>(limit, 1, kMaxSymbolPage);
  auto key = [](const StoredSymbol& stored) { return stored.path.name + "/" + stored.path.id; };
  auto byKey = [&](const StoredSymbol& a, const StoredSymbol& b) { return key(a) < key(b); };
  // The first limit + 1 after `after`, kept within twice that while the folder is walked, so a store
  // of any size lists in bounded memory.
  std::vector<StoredSymbol> kept;
  EachStored(root_, false, [&](const StoredSymbol& stored) {
    if (key(stored) <= after) return;
    kept.push_back(stored);
    if (kept.size() > 2 * (limit + 1)) {
      std::sort(kept.begin(), kept.end(), byKey);
      kept.resize(limit + 1);
    }
  });
  std::sort(kept.begin(), kept.end(), byKey);
  SymbolPage page;
  if (kept.size() > limit) {
    kept.resize(limit);
    page.next = key(kept.back());
  }
  page.items = std::move(kept);
  return page;
}

}  // namespace qora::collector
