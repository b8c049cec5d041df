// The free-space floor against a real filesystem, and what makes the journal unhealthy.
#include <gtest/gtest.h>
#include <sys/statvfs.h>

#include "service/free_space_floor.h"
#include "service/journal_health.h"

namespace qora::collector {
namespace {

constexpr uint64_t kOneGiB = uint64_t{1} << 30;

TEST(FreeSpaceFloorTest, TheDefaultIsOneGibibyteOrATwentiethOfTheFilesystem) {
  EXPECT_EQ(DefaultFreeSpaceFloor(48 << 20), uint64_t{48 << 20} / 20);
  EXPECT_EQ(DefaultFreeSpaceFloor(20 * kOneGiB), kOneGiB);
  EXPECT_EQ(DefaultFreeSpaceFloor(500 * kOneGiB), kOneGiB);
}

uint64_t FreeOf(const char* path) {
  struct statvfs info {};
  statvfs(path, &info);
  return static_cast<uint64_t>(info.f_bavail) * info.f_frsize;
}

TEST(FreeSpaceFloorTest, UploadsStopWhereTheyWouldTakeAFilesystemPastItsFloor) {
  const std::vector<WatchedFolder> folders = {{"journal", "/tmp"}, {"dumps", "/tmp"}, {"database", "/"}};
  FreeSpaceFloor none(0, folders, "dumps");
  EXPECT_TRUE(none.UploadsAllowed(1 << 20));
  EXPECT_FALSE(none.UnderFloor("journal"));
  EXPECT_FALSE(none.UploadsAllowed(FreeOf("/tmp") + kOneGiB)) << "the upload itself must fit above the floor";
  EXPECT_EQ(none.refusedUploads(), 1u);

  FreeSpaceFloor above(FreeOf("/tmp") + 1024 * kOneGiB, folders, "dumps");
  EXPECT_FALSE(above.UploadsAllowed(0));
  EXPECT_TRUE(above.UnderFloor("journal"));
  const std::vector<FreeSpaceFloor::Reading> readings = above.Readings();
  ASSERT_FALSE(readings.empty());
  EXPECT_TRUE(readings[0].under);
  EXPECT_NE(readings[0].names.find("journal"), std::string::npos);
}

TEST(FreeSpaceFloorTest, RoomHeldByUploadsInFlightCountsUntilItIsGivenBack) {
  const uint64_t free = FreeOf("/tmp");
  ASSERT_GT(free, 2 * kOneGiB);
  // Room above the floor for one upload, not two. The margins are wide, so that whatever else writes
  // to /tmp meanwhile does not change the outcome.
  const uint64_t floor = free - kOneGiB;
  const uint64_t upload = uint64_t{600} << 20;
  FreeSpaceFloor disk(floor, {{"dumps", "/tmp"}}, "dumps", std::chrono::hours(1));
  {
    std::optional<FreeSpaceFloor::Reservation> first = disk.Reserve(upload);
    ASSERT_TRUE(first);
    EXPECT_FALSE(disk.Reserve(upload)) << "two uploads at once would pass the floor together";
    EXPECT_FALSE(disk.UploadsAllowed(upload));
  }
  EXPECT_TRUE(disk.Reserve(upload)) << "the room came back with the reservation";
}

TEST(FreeSpaceFloorTest, AFolderThatCannotBeReadCountsAsUnderItsFloor) {
  FreeSpaceFloor disk(0, {{"journal", "/nonexistent/qora/journal"}}, "dumps");
  EXPECT_TRUE(disk.UnderFloor("journal"));
  EXPECT_FALSE(disk.UploadsAllowed(0));
}

TEST(JournalHealthTest, EachCauseAloneMakesItUnhealthy) {
  struct Case {
    const char* what;
    bool lastWriteFailed;
    uint64_t fileBytes;
    bool underFloor;
    bool writeFailed, full, ok;
  } cases[] = {
      {"healthy", false, 1 << 20, false, false, false, true},
      {"the last write failed", true, 1 << 20, false, true, false, false},
      {"less than 64 KiB of room", false, (64 << 20) - (32 << 10), false, false, true, false},
      {"exactly 64 KiB of room", false, (64 << 20) - (64 << 10), false, false, false, true},
      {"under the floor", false, 1 << 20, true, false, false, false},
  };
  for (const Case& c : cases) {
    JournalStats stats;
    stats.limitBytes = 64 << 20;
    stats.fileBytes = c.fileBytes;
    stats.lastWriteFailed = c.lastWriteFailed;
    const JournalHealth health = AssessJournal(stats, c.underFloor);
    EXPECT_EQ(health.writeFailed, c.writeFailed) << c.what;
    EXPECT_EQ(health.full, c.full) << c.what;
    EXPECT_EQ(health.underFloor, c.underFloor) << c.what;
    EXPECT_EQ(health.ok(), c.ok) << c.what;
  }
}

}  // namespace
}  // namespace qora::collector
