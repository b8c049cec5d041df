#include "service/free_space_floor.h"

#include <sys/stat.h>
#include <sys/statvfs.h>

#include <algorithm>

namespace qora::collector {

uint64_t DefaultFreeSpaceFloor(uint64_t filesystemBytes) {
  return std::min<uint64_t>(uint64_t{1} << 30, filesystemBytes / 20);
}

FreeSpaceFloor::FreeSpaceFloor(std::optional<uint64_t> floorBytes, const std::vector<WatchedFolder>& folders,
                               std::string uploadsTo, std::chrono::milliseconds refresh)
    : floorBytes_(floorBytes), refresh_(refresh) {
  for (const WatchedFolder& folder : folders) {
    struct stat info {};
    // A folder not there yet is watched by its own path: statvfs then fails, which reads as no room.
    const dev_t device = stat(folder.path.c_str(), &info) == 0 ? info.st_dev : 0;
    auto same = std::find_if(filesystems_.begin(), filesystems_.end(), [&](const Filesystem& filesystem) {
      return device != 0 && filesystem.device == device;
    });
    if (same == filesystems_.end()) {
      filesystems_.push_back(Filesystem{device, folder.path, {}, false, 0, 0, false});
      same = filesystems_.end() - 1;
    }
    same->names.push_back(folder.name);
    same->holdsUploads = same->holdsUploads || folder.name == uploadsTo;
  }
}

void FreeSpaceFloor::RefreshIfStale() {
  const auto now = std::chrono::steady_clock::now();
  if (!stale_ && now - readAt_ < refresh_) return;
  for (Filesystem& filesystem : filesystems_) {
    struct statvfs info {};
    filesystem.readable = statvfs(filesystem.path.c_str(), &info) == 0;
    if (!filesystem.readable) continue;
    filesystem.freeBytes = static_cast<uint64_t>(info.f_bavail) * info.f_frsize;
    filesystem.floorBytes =
        floorBytes_.value_or(DefaultFreeSpaceFloor(static_cast<uint64_t>(info.f_blocks) * info.f_frsize));
  }
  readAt_ = now;
  stale_ = false;
}

bool FreeSpaceFloor::Allows(uint64_t bytes) const {
  for (const Filesystem& filesystem : filesystems_) {
    const uint64_t taken = filesystem.holdsUploads ? reserved_ + bytes : 0;
    if (!filesystem.readable || filesystem.freeBytes < filesystem.floorBytes ||
        filesystem.freeBytes - filesystem.floorBytes < taken) {
      return false;
    }
  }
  return true;
}

bool FreeSpaceFloor::UploadsAllowed(uint64_t bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  RefreshIfStale();
  if (Allows(bytes)) return true;
  ++refused_;
  return false;
}

std::optional<FreeSpaceFloor::Reservation> FreeSpaceFloor::Reserve(uint64_t bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  RefreshIfStale();
  if (!Allows(bytes)) {
    ++refused_;
    return std::nullopt;
  }
  reserved_ += bytes;
  return Reservation(this, bytes);
}

void FreeSpaceFloor::Give(uint64_t bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  reserved_ -= std::min(reserved_, bytes);
  // The file is written (or not): the next check reads what it took, not an old figure.
  stale_ = true;
}

FreeSpaceFloor::Reservation::~Reservation() {
  if (floor_ != nullptr) floor_->Give(bytes_);
}

bool FreeSpaceFloor::UnderFloor(const std::string& name) {
  std::lock_guard<std::mutex> lock(mutex_);
  RefreshIfStale();
  for (const Filesystem& filesystem : filesystems_) {
    if (std::find(filesystem.names.begin(), filesystem.names.end(), name) == filesystem.names.end()) continue;
    return !filesystem.readable || filesystem.freeBytes < filesystem.floorBytes;
  }
  return false;
}

std::vector<FreeSpaceFloor::Reading> FreeSpaceFloor::Readings() {
  std::lock_guard<std::mutex> lock(mutex_);
  RefreshIfStale();
  std::vector<Reading> readings;
  for (const Filesystem& filesystem : filesystems_) {
    Reading reading;
    for (const std::string& name : filesystem.names) reading.names += (reading.names.empty() ? "" : ", ") + name;
    reading.freeBytes = filesystem.freeBytes;
    reading.floorBytes = filesystem.floorBytes;
    reading.readable = filesystem.readable;
    reading.under = !filesystem.readable || filesystem.freeBytes < filesystem.floorBytes;
    readings.push_back(std::move(reading));
  }
  return readings;
}

uint64_t FreeSpaceFloor::refusedUploads() {
  std::lock_guard<std::mutex> lock(mutex_);
  return refused_;
}

}  // namespace qora::collector
