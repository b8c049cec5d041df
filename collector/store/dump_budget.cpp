#include "store/dump_budget.h"

#include <algorithm>

namespace qora::collector {
namespace {

constexpr uint64_t kLargestDefaultQuota = uint64_t{10} << 30;

uint64_t Less(uint64_t a, uint64_t b) { return a > b ? a - b : 0; }

// used + more - limit, without overflow: how far past the limit `more` would take it.
uint64_t Overshoot(uint64_t used, uint64_t more, uint64_t limit) {
  if (more > limit) return more;  // never fits; the caller sees that on its own
  return Less(used, limit - more);
}

}  // namespace

uint64_t DefaultDumpQuota(uint64_t filesystemBytes) { return std::min(kLargestDefaultQuota, filesystemBytes / 10); }

uint64_t UnreadableShare(uint64_t quotaBytes) { return quotaBytes / 100; }

size_t OldestCovering(const std::vector<KeptDump>& oldestFirst, uint64_t need) {
  uint64_t freed = 0;
  size_t count = 0;
  while (count < oldestFirst.size() && freed < need) freed += oldestFirst[count++].bytes;
  return count;
}

void DumpBudget::Start(uint64_t keptBytes, uint64_t keptUnreadableBytes) {
  kept_ = keptBytes;
  keptUnreadable_ = std::min(keptUnreadableBytes, keptBytes);
}

DumpBudget::Shortfall DumpBudget::ShortfallFor(uint64_t bytes, bool readable) const {
  Shortfall shortfall;
  if (bytes > limits_.quotaBytes || (!readable && bytes > limits_.unreadableBytes)) {
    shortfall.fits = false;
    return shortfall;
  }
  shortfall.any = Overshoot(kept_ + reserved_, bytes, limits_.quotaBytes);
  if (!readable) {
    shortfall.unreadable = Overshoot(keptUnreadable_ + reservedUnreadable_, bytes, limits_.unreadableBytes);
    // Unreadable files freed for the share count toward the quota too.
    shortfall.any = Less(shortfall.any, shortfall.unreadable);
  }
  // Only kept files can go; what is reserved belongs to uploads still being written.
  shortfall.fits = shortfall.unreadable <= keptUnreadable_ && shortfall.any + shortfall.unreadable <= kept_;
  return shortfall;
}

void DumpBudget::Reserve(uint64_t bytes, bool readable) {
  reserved_ += bytes;
  if (!readable) reservedUnreadable_ += bytes;
}

void DumpBudget::Release(uint64_t bytes, bool readable) {
  reserved_ = Less(reserved_, bytes);
  if (!readable) reservedUnreadable_ = Less(reservedUnreadable_, bytes);
}

void DumpBudget::Kept(uint64_t bytes, bool readable) {
  Release(bytes, readable);
  kept_ += bytes;
  if (!readable) keptUnreadable_ += bytes;
}

void DumpBudget::Dropped(uint64_t bytes, bool readable) {
  kept_ = Less(kept_, bytes);
  if (!readable) keptUnreadable_ = Less(keptUnreadable_, bytes);
}

}  // namespace qora::collector
