#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace qora::collector {

// The floor when none is given: 1 GiB, or a twentieth of the filesystem when that is less.
uint64_t DefaultFreeSpaceFloor(uint64_t filesystemBytes);

// A folder the collector writes to, by what it holds ("journal", "dumps", "database").
struct WatchedFolder {
  std::string name;
  std::string path;
};

// The free space each filesystem the collector writes to must keep. Crash uploads (which can be
// large, and which the agent keeps and sends again) stop at the floor, so that what is left stays for
// the journal and the events. Events themselves are never refused here: only when the journal
// cannot append.
//
// Readings come from statvfs at most every `refresh`, so the checks are cheap enough for every
// request head. Bytes reserved by uploads being written count as used until their file is written.
class FreeSpaceFloor {
 public:
  // `floorBytes`: the same floor for every filesystem; none: DefaultFreeSpaceFloor of each. Uploads
  // are written to the folder named `uploadsTo`.
  FreeSpaceFloor(std::optional<uint64_t> floorBytes, const std::vector<WatchedFolder>& folders, std::string uploadsTo,
                 std::chrono::milliseconds refresh = std::chrono::milliseconds(250));

  // Room held for one upload's file while it is written; given back when it goes.
  class Reservation {
   public:
    Reservation(Reservation&& other) noexcept : floor_(other.floor_), bytes_(other.bytes_) { other.floor_ = nullptr; }
    Reservation(const Reservation&) = delete;
    Reservation& operator=(const Reservation&) = delete;
    Reservation& operator=(Reservation&&) = delete;
    ~Reservation();

   private:
    friend class FreeSpaceFloor;
    Reservation(FreeSpaceFloor* floor, uint64_t bytes) : floor_(floor), bytes_(bytes) {}
    FreeSpaceFloor* floor_;
    uint64_t bytes_;
  };

  // Whether an upload of `bytes` may begin: every filesystem keeps its floor with the upload written.
  // Refusals are counted.
  bool UploadsAllowed(uint64_t bytes = 0);
  // The same, holding the room until the reservation goes; nothing when there is none.
  std::optional<Reservation> Reserve(uint64_t bytes);
  // Whether the filesystem of the folder named `name` is below its floor (or cannot be read).
  bool UnderFloor(const std::string& name);

  struct Reading {
    std::string names;  // the folders on this filesystem, e.g. "journal, database"
    uint64_t freeBytes = 0;
    uint64_t floorBytes = 0;
    bool readable = false;  // statvfs worked
    bool under = false;
  };
  std::vector<Reading> Readings();
  uint64_t refusedUploads();

 private:
  struct Filesystem {
    dev_t device = 0;
    std::string path;
    std::vector<std::string> names;
    bool holdsUploads = false;
    uint64_t floorBytes = 0;
    uint64_t freeBytes = 0;
    bool readable = false;
  };
  void RefreshIfStale();
  bool Allows(uint64_t bytes) const;
  void Give(uint64_t bytes);

  std::mutex mutex_;
  std::optional<uint64_t> floorBytes_;
  std::chrono::milliseconds refresh_;
  std::vector<Filesystem> filesystems_;
  std::chrono::steady_clock::time_point readAt_{};
  bool stale_ = true;
  uint64_t reserved_ = 0;
  uint64_t refused_ = 0;
};

}  // namespace qora::collector
