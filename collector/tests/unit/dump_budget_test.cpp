// The decisions that keep the dump files within their bounds: how much must go before a new dump
// fits, which of the oldest files that takes, and when nothing can make room.
#include <gtest/gtest.h>

#include "store/dump_budget.h"

namespace qora::collector {
namespace {

constexpr uint64_t kGiB = uint64_t{1} << 30;

TEST(DumpBudgetTest, TheDefaultQuotaIsTenGibibytesOrATenthOfTheFilesystem) {
  EXPECT_EQ(DefaultDumpQuota(48 << 20), uint64_t{48 << 20} / 10);
  EXPECT_EQ(DefaultDumpQuota(100 * kGiB), 10 * kGiB);
  EXPECT_EQ(DefaultDumpQuota(4000 * kGiB), 10 * kGiB);
  EXPECT_EQ(UnreadableShare(10 * kGiB), 10 * kGiB / 100);
}

TEST(DumpBudgetTest, TheOldestFilesThatCoverTheNeedAndNoMore) {
  const std::vector<KeptDump> oldestFirst = {{1, "a", 100, true}, {2, "b", 50, false}, {3, "c", 300, true}};
  struct Case {
    uint64_t need;
    size_t count;
  } cases[] = {{0, 0}, {1, 1}, {100, 1}, {101, 2}, {150, 2}, {151, 3}, {450, 3}, {10000, 3}};
  for (const Case& c : cases) EXPECT_EQ(OldestCovering(oldestFirst, c.need), c.count) << c.need;
  EXPECT_EQ(OldestCovering({}, 5), 0u);
}

struct ShortfallCase {
  const char* what;
  uint64_t kept, keptUnreadable, reserved, reservedUnreadable;
  uint64_t bytes;
  bool readable;
  uint64_t any, unreadable;
  bool fits;
};

// Quota 1000, of which 100 for unreadable dumps.
TEST(DumpBudgetTest, ShortfallAgainstTheQuotaTheShareAndTheBytesInFlight) {
  const ShortfallCase cases[] = {
      {"room to spare", 200, 0, 0, 0, 300, true, 0, 0, true},
      {"exactly full after", 700, 0, 0, 0, 300, true, 0, 0, true},
      {"past the quota: the oldest go", 900, 0, 0, 0, 300, true, 200, 0, true},
      {"bytes in flight count as used", 500, 0, 400, 0, 300, true, 200, 0, true},
      {"in-flight bytes cannot be evicted", 100, 0, 850, 0, 300, true, 250, 0, false},
      {"larger than the quota", 0, 0, 0, 0, 1001, true, 0, 0, false},
      {"unreadable within its share", 500, 40, 0, 0, 60, false, 0, 0, true},
      {"unreadable past its share: unreadable ones go", 500, 80, 0, 0, 60, false, 0, 40, true},
      {"freed unreadable bytes count toward the quota", 990, 80, 0, 0, 60, false, 10, 40, true},
      {"unreadable larger than its share", 0, 0, 0, 0, 101, false, 0, 0, false},
      {"unreadable share held by uploads in flight", 500, 10, 0, 80, 60, false, 0, 50, false},
      {"a readable dump never pushes on the share", 990, 100, 0, 0, 60, true, 50, 0, true},
  };
  for (const ShortfallCase& c : cases) {
    DumpBudget budget(DumpLimits{1000, 100, 10, std::nullopt});
    budget.Start(c.kept, c.keptUnreadable);
    if (c.reserved > 0) budget.Reserve(c.reserved, true);
    if (c.reservedUnreadable > 0) budget.Reserve(c.reservedUnreadable, false);
    const DumpBudget::Shortfall shortfall = budget.ShortfallFor(c.bytes, c.readable);
    EXPECT_EQ(shortfall.fits, c.fits) << c.what;
    if (!c.fits) continue;
    EXPECT_EQ(shortfall.any, c.any) << c.what;
    EXPECT_EQ(shortfall.unreadable, c.unreadable) << c.what;
  }
}

TEST(DumpBudgetTest, AReservationBecomesKeptOrIsGivenBack) {
  DumpBudget budget(DumpLimits{1000, 100, 10, std::nullopt});
  budget.Reserve(600, true);
  EXPECT_EQ(budget.ShortfallFor(500, true).any, 100u);
  EXPECT_FALSE(budget.ShortfallFor(500, true).fits) << "nothing kept yet to evict";
  budget.Kept(600, true);
  EXPECT_EQ(budget.keptBytes(), 600u);
  EXPECT_EQ(budget.reservedBytes(), 0u);
  EXPECT_TRUE(budget.ShortfallFor(500, true).fits);
  budget.Reserve(60, false);
  budget.Release(60, false);
  EXPECT_EQ(budget.ShortfallFor(100, false).unreadable, 0u);
  budget.Reserve(60, false);
  budget.Kept(60, false);
  EXPECT_EQ(budget.keptUnreadableBytes(), 60u);
  budget.Dropped(60, false);
  budget.Dropped(600, true);
  EXPECT_EQ(budget.keptBytes(), 0u);
  EXPECT_EQ(budget.keptUnreadableBytes(), 0u);
}

}  // namespace
}  // namespace qora::collector
