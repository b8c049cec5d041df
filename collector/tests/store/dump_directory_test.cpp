// The dump folder at start, on a real filesystem: what a write that never finished left goes once it
// is old, while a temporary file young enough to be another collector's write in progress stays.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "store/dump_directory.h"
#include "support/scratch_folder.h"

namespace qora::collector::test {
namespace {

namespace fs = std::filesystem;

TEST(DumpDirectoryTest, AtStartOnlyOldTemporaryFilesAreRemoved) {
  ScratchFolder scratch;
  const fs::path folder = fs::path(scratch.path()) / "dumps";
  fs::create_directory(folder);
  fs::permissions(folder, fs::perms::owner_all);
  struct Case {
    const char* name;
    long ageSeconds;
    bool kept;
  };
  const std::vector<Case> cases = {
      {".incoming-crash-0000000001000-00000000000000aa.dmp", 2 * 3600, false},  // a crashed write
      {".incoming-crash-0000000002000-00000000000000bb.dmp", 5, true},          // a write in progress
      {".incoming-crash-0000000003000-00000000000000cc.dmp", 50 * 60, true},    // not yet an hour
      {"crash-0000000004000-00000000000000dd.dmp", 2 * 3600, true},             // a stored dump
  };
  const time_t now = time(nullptr);
  for (const Case& one : cases) {
    std::ofstream(folder / one.name) << "MDMP";
    const utimbuf times{now - one.ageSeconds, now - one.ageSeconds};
    ASSERT_EQ(utime((folder / one.name).c_str(), &times), 0) << one.name;
  }
  const DumpDirectory dumps(folder.string());
  for (const Case& one : cases) EXPECT_EQ(fs::exists(folder / one.name), one.kept) << one.name;
  EXPECT_EQ(dumps.Read("crash-0000000004000-00000000000000dd.dmp"), "MDMP");
}

}  // namespace
}  // namespace qora::collector::test
