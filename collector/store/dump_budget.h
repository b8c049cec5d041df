#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace qora::collector {

// The bounds on the dump files kept. Rows and counts are never bounded here: only files.
struct DumpLimits {
  uint64_t quotaBytes = std::numeric_limits<uint64_t>::max();       // every kept file together
  uint64_t unreadableBytes = std::numeric_limits<uint64_t>::max();  // the unreadable ones, within the quota
  int64_t perGroup = std::numeric_limits<int64_t>::max();           // files kept per group, the newest
  std::optional<int> retainDays;                                    // none: files stay until a bound takes them
};

// The quota when none is given: 10 GiB, or a tenth of the dump folder's filesystem when that is less.
uint64_t DefaultDumpQuota(uint64_t filesystemBytes);
// The unreadable dumps' own share: a hundredth of the quota. They say nothing about the crash, so a
// sender that makes them up must not push a readable dump out.
uint64_t UnreadableShare(uint64_t quotaBytes);

// A kept dump file, as the eviction sees it.
struct KeptDump {
  int64_t id = 0;
  std::string file;
  uint64_t bytes = 0;
  bool readable = false;
};

// How many of the oldest files (oldest first) must go to free `need` bytes: the shortest prefix whose
// bytes reach it, or all of them when even they do not.
size_t OldestCovering(const std::vector<KeptDump>& oldestFirst, uint64_t need);

// The bytes the kept dump files hold and the bytes reserved for files being written, against the
// limits. Every decision takes the bytes in flight into account, so that uploads written at the same
// time cannot together pass a bound that each alone keeps. Not thread-safe: its owner serialises.
class DumpBudget {
 public:
  explicit DumpBudget(const DumpLimits& limits) : limits_(limits) {}

  // What the store already holds, at start.
  void Start(uint64_t keptBytes, uint64_t keptUnreadableBytes);

  // Bytes that must be freed before a new dump of `bytes` fits: of any kept file, and of unreadable
  // ones. `fits` is false when no eviction could make room: the dump alone passes its bound, or the
  // files it could evict are fewer bytes than it needs (the rest is reserved by uploads in flight).
  struct Shortfall {
    uint64_t any = 0;
    uint64_t unreadable = 0;
    bool fits = true;
  };
  Shortfall ShortfallFor(uint64_t bytes, bool readable) const;

  void Reserve(uint64_t bytes, bool readable);
  void Release(uint64_t bytes, bool readable);  // its file was not kept after all
  void Kept(uint64_t bytes, bool readable);     // a reserved file is now kept
  void Dropped(uint64_t bytes, bool readable);  // a kept file went

  uint64_t keptBytes() const { return kept_; }
  uint64_t keptUnreadableBytes() const { return keptUnreadable_; }
  uint64_t reservedBytes() const { return reserved_; }
  const DumpLimits& limits() const { return limits_; }

 private:
  DumpLimits limits_;
  uint64_t kept_ = 0;
  uint64_t keptUnreadable_ = 0;
  uint64_t reserved_ = 0;
  uint64_t reservedUnreadable_ = 0;
};

}  // namespace qora::collector
