// The symbol store on a real folder, with real builds as its files (common/tests/fixtures/symbols).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/scratch_folder.h"
#include "symbols/symbol_store.h"

namespace qora::collector {
namespace {

namespace fs = std::filesystem;
using test::ScratchFolder;

std::string Fixture(const std::string& name) {
  std::ifstream in(std::string(QORA_SYMBOL_FIXTURES) + "/" + name, std::ios::binary);
  EXPECT_TRUE(in) << name;
  return std::string(std::istreambuf_iterator<char>(in), {});
}

StorePath Place(const std::string& relative) {
  const auto path = ParseStorePath(relative);
  EXPECT_TRUE(path) << relative;
  return path.value_or(StorePath{});
}

// Streams the bytes in uneven pieces, as a request body arrives, and finishes.
SymbolStoreResult Store(SymbolStore& store, const std::string& relative, const std::string& bytes,
                        std::optional<uint64_t> declared = std::nullopt) {
  SymbolUploadStart start = store.Begin(Place(relative), declared);
  if (!start.upload) return start.refusal;
  for (size_t at = 0, piece = 1; at < bytes.size(); at += piece, piece = piece * 3 + 7) {
    piece = std::min(piece, bytes.size() - at);
    const SymbolStoreResult taken = start.upload->Append(bytes.data() + at, piece);
    if (!taken.ok()) return taken;
  }
  return start.upload->Finish();
}

// Every file under the store's folder, temporary ones included.
std::vector<std::string> FilesUnder(const std::string& root) {
  std::vector<std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.is_regular_file()) files.push_back(fs::relative(entry.path(), root).string());
  }
  std::sort(files.begin(), files.end());
  return files;
}

unsigned Mode(const fs::path& path) {
  struct stat status {};
  EXPECT_EQ(stat(path.c_str(), &status), 0) << path;
  return status.st_mode & 0777;
}

const char* const kPdbPlace = "sample.pdb/35E29676E9CCD1B14C4C44205044422E1/sample.pdb";

TEST(SymbolStore, StoresRealBuildsUnderTheirIds) {
  ScratchFolder scratch;
  const std::string root = scratch.path() + "/symbols";
  SymbolStore store(root, {});
  struct Case {
    const char* fixture;
    const char* place;
  };
  const Case cases[] = {
      {"clang/sample.exe", "sample.exe/6B25392D3000/sample.exe"},
      {"clang/sample.pdb", kPdbPlace},
      {"mingw/sample.exe", "sample.exe/6B25392E7000/sample.exe"},
      // A separate DWARF file under its stripped image's code id, as its debug link names it.
      {"mingw/sample.exe.debug", "sample.exe.debug/6B25392E7000/sample.exe.debug"},
      // With the linker's build id, under the debug id that the image and the debug file share.
      {"buildid/sample.exe.debug", "sample.exe.debug/E23FDFA0C157B784D6A0AD71DFC98BB91/sample.exe.debug"},
      // 32-bit x86: a PE32 image and its debug file.
      {"mingw32/sample.exe", "sample.exe/6B253DD66000/sample.exe"},
      {"mingw32/sample.exe.debug", "sample.exe.debug/6B253DD66000/sample.exe.debug"},
  };
  uint64_t total = 0;
  for (const Case& c : cases) {
    const std::string bytes = Fixture(c.fixture);
    const SymbolStoreResult result = Store(store, c.place, bytes, bytes.size());
    EXPECT_TRUE(result.ok()) << c.fixture << ": " << result.detail;
    const auto stored = store.Find(Place(c.place));
    ASSERT_TRUE(stored) << c.place;
    std::ifstream in(stored->file, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), bytes) << c.place;
    EXPECT_EQ(Mode(stored->file), 0600u);
    EXPECT_EQ(Mode(stored->file.parent_path()), 0700u);
    EXPECT_EQ(Mode(stored->file.parent_path().parent_path()), 0700u);
    total += bytes.size();
  }
  EXPECT_EQ(store.BytesHeld(), total);
  EXPECT_EQ(FilesUnder(root).size(), std::size(cases));  // no temporary file left
  // A store opened again on the folder counts what it holds.
  EXPECT_EQ(SymbolStore(root, {}).BytesHeld(), total);
}

// objcopy stamps every PE it writes with the time it ran: a debug file written in another second than
// its stripped image, or under SOURCE_DATE_EPOCH, carries another time stamp than the image's code id.
TEST(SymbolStore, TakesADebugFileUnderItsImagesCodeIdWhateverTimeObjcopyStampedIt) {
  struct Case {
    const char* fixture;
    const char* place;
    uint32_t stamp;
  };
  const Case cases[] = {
      {"mingw/sample.exe.debug", "sample.exe.debug/6B25392E7000/sample.exe.debug", 0x6B25392F},
      {"mingw/sample.exe.debug", "sample.exe.debug/6B25392E7000/sample.exe.debug", 0x6B25392D},
      {"mingw/sample.exe.debug", "sample.exe.debug/6B25392E7000/sample.exe.debug", 0},
      {"mingw32/sample.exe.debug", "sample.exe.debug/6B253DD66000/sample.exe.debug", 0x6B253DD7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.fixture) + " stamped " + std::to_string(c.stamp));
    std::string bytes = Fixture(c.fixture);
    // The COFF header follows the "PE\0\0" signature at the offset the DOS header gives; its time stamp
    // is the header's second field.
    ASSERT_GT(bytes.size(), 0x40u);
    uint32_t peHeader = 0;
    std::memcpy(&peHeader, bytes.data() + 0x3c, sizeof peHeader);
    ASSERT_LE(uint64_t{peHeader} + 12, bytes.size());
    std::memcpy(bytes.data() + peHeader + 8, &c.stamp, sizeof c.stamp);
    ScratchFolder scratch;
    SymbolStore store(scratch.path(), {});
    const SymbolStoreResult result = Store(store, c.place, bytes, bytes.size());
    EXPECT_TRUE(result.ok()) << result.detail;
    EXPECT_TRUE(store.Find(Place(c.place)));
  }
}

TEST(SymbolStore, RefusesFilesThatDoNotMatchTheirIdAndLeavesNothing) {
  ScratchFolder scratch;
  SymbolStore store(scratch.path(), {});
  std::string halfPdb = Fixture("clang/sample.pdb");
  halfPdb.resize(halfPdb.size() / 2);
  struct Case {
    const char* what;
    std::string bytes;
    const char* place;
    const char* detail;
  };
  const Case cases[] = {
      {"another time stamp", Fixture("clang/sample.exe"), "sample.exe/6B25392E3000/sample.exe",
       "the PE time stamp does not match the code id"},
      {"another image size", Fixture("clang/sample.exe"), "sample.exe/6B25392D4000/sample.exe",
       "the PE image size does not match the code id"},
      {"an image under a debug id", Fixture("clang/sample.exe"),
       "sample.exe/35E29676E9CCD1B14C4C44205044422E1/sample.exe",
       "a PE image is filed under its code id, not a debug id"},
      {"a PDB of another age", Fixture("clang/sample.pdb"), "sample.pdb/35E29676E9CCD1B14C4C44205044422E2/sample.pdb",
       "the PDB's GUID and age do not match the debug id"},
      {"a PDB under a code id", Fixture("clang/sample.pdb"), "sample.pdb/6B25392D3000/sample.pdb",
       "not a PE image or PDB"},
      {"a truncated PDB", halfPdb, kPdbPlace, "PDB shorter than its blocks"},
      {"junk", std::string(4096, 'x'), "junk.exe/6B25392D3000/junk.exe", "not a PE image or PDB"},
      {"a short file", "MZ", "tiny.exe/6B25392D3000/tiny.exe", "PE header out of range"},
      {"an empty file", "", "empty.exe/6B25392D3000/empty.exe", "not a PE image or PDB"},
      {"a debug file larger than its image", Fixture("mingw/sample.exe.debug"),
       "sample.exe.debug/6B25392E5000/sample.exe.debug", "the PE image size does not match the code id"},
      {"a debug file of another build id", Fixture("buildid/sample.exe.debug"),
       "sample.exe.debug/E23FDFA0C157B784D6A0AD71DFC98BB92/sample.exe.debug",
       "the debug file's CodeView GUID and age do not match the debug id"},
      {"a debug file without a build id under a debug id", Fixture("mingw/sample.exe.debug"),
       "sample.exe.debug/E23FDFA0C157B784D6A0AD71DFC98BB91/sample.exe.debug",
       "the DWARF debug file has no CodeView record to match a debug id"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const SymbolStoreResult result = Store(store, c.place, c.bytes);
    EXPECT_EQ(result.status, SymbolStoreStatus::kIdMismatch);
    EXPECT_EQ(result.detail, c.detail);
    EXPECT_FALSE(store.Find(Place(c.place)));
  }
  EXPECT_EQ(FilesUnder(scratch.path()), std::vector<std::string>{});
  EXPECT_EQ(store.BytesHeld(), 0u);
}

TEST(SymbolStore, NeverReplacesAStoredFile) {
  ScratchFolder scratch;
  SymbolStore store(scratch.path(), {});
  const std::string pdb = Fixture("clang/sample.pdb");
  // Two uploads of one file at once: the first to finish is stored, the other refused.
  SymbolUploadStart first = store.Begin(Place(kPdbPlace), std::nullopt);
  SymbolUploadStart second = store.Begin(Place(kPdbPlace), std::nullopt);
  ASSERT_TRUE(first.upload && second.upload);
  ASSERT_TRUE(first.upload->Append(pdb.data(), pdb.size()).ok());
  ASSERT_TRUE(second.upload->Append(pdb.data(), pdb.size()).ok());
  EXPECT_TRUE(first.upload->Finish().ok());
  EXPECT_EQ(second.upload->Finish().status, SymbolStoreStatus::kAlreadyStored);
  // Once stored, a new upload is refused before it takes a byte.
  const SymbolUploadStart third = store.Begin(Place(kPdbPlace), pdb.size());
  EXPECT_FALSE(third.upload);
  EXPECT_EQ(third.refusal.status, SymbolStoreStatus::kAlreadyStored);
  EXPECT_EQ(FilesUnder(scratch.path()), std::vector<std::string>{kPdbPlace});
  EXPECT_EQ(store.BytesHeld(), pdb.size());
}

TEST(SymbolStore, KeepsToItsLimits) {
  ScratchFolder scratch;
  const std::string pdb = Fixture("clang/sample.pdb");
  const std::string image = Fixture("clang/sample.exe");
  const std::string imagePlace = "sample.exe/6B25392D3000/sample.exe";
  {
    SCOPED_TRACE("largest file");
    SymbolStore store(scratch.path() + "/a", {pdb.size() - 1, uint64_t{1} << 30});
    EXPECT_EQ(store.Begin(Place(kPdbPlace), pdb.size()).refusal.status, SymbolStoreStatus::kTooLarge);
    // Without a declared length the stream is cut where it passes the limit.
    EXPECT_EQ(Store(store, kPdbPlace, pdb).status, SymbolStoreStatus::kTooLarge);
    EXPECT_TRUE(Store(store, imagePlace, image).ok());
  }
  {
    SCOPED_TRACE("quota");
    SymbolStore store(scratch.path() + "/b", {uint64_t{1} << 30, pdb.size() + image.size() - 1});
    EXPECT_TRUE(Store(store, kPdbPlace, pdb).ok());
    EXPECT_EQ(store.Begin(Place(imagePlace), image.size()).refusal.status, SymbolStoreStatus::kQuotaFull);
    EXPECT_EQ(Store(store, imagePlace, image).status, SymbolStoreStatus::kQuotaFull);
    EXPECT_EQ(store.BytesHeld(), pdb.size());
  }
  {
    SCOPED_TRACE("free-space floor");
    std::vector<uint64_t> asked;
    SymbolStore store(scratch.path() + "/c", {}, [&](uint64_t bytes) {
      asked.push_back(bytes);
      return bytes < 1000;
    });
    EXPECT_EQ(store.Begin(Place(kPdbPlace), pdb.size()).refusal.status, SymbolStoreStatus::kNoRoom);
    EXPECT_TRUE(Store(store, imagePlace, image, image.size() - 1100).ok());
    EXPECT_EQ(asked, (std::vector<uint64_t>{pdb.size(), image.size() - 1100}));
  }
  for (const char* folder : {"/a", "/b", "/c"}) {
    for (const std::string& file : FilesUnder(scratch.path() + folder)) EXPECT_EQ(file.find(".upload-"), std::string::npos);
  }
}

// The disk is asked again as a long upload grows: one that fills it is cut off, and leaves nothing.
TEST(SymbolStore, AFullDiskStopsAnUploadMidStream) {
  ScratchFolder scratch;
  uint64_t askedWhileStreaming = 0;
  SymbolStore store(scratch.path(), {}, [&](uint64_t bytes) {
    if (bytes != 0) ++askedWhileStreaming;
    return true;
  });
  // A PDB with bytes past its blocks is still the PDB: padded, it streams long enough to be asked.
  std::string pdb = Fixture("clang/sample.pdb");
  pdb.resize(pdb.size() + (uint64_t{20} << 20));
  EXPECT_TRUE(Store(store, kPdbPlace, pdb).ok());
  EXPECT_EQ(askedWhileStreaming, 1u);

  ScratchFolder other;
  SymbolStore fills(other.path(), {}, [&](uint64_t bytes) { return bytes == 0; });
  const SymbolStoreResult cut = Store(fills, kPdbPlace, pdb);
  EXPECT_EQ(cut.status, SymbolStoreStatus::kNoRoom);
  EXPECT_EQ(FilesUnder(other.path()), std::vector<std::string>{});
  EXPECT_EQ(fills.BytesHeld(), 0u);
}

TEST(SymbolStore, AnUnfinishedUploadLeavesNothing) {
  ScratchFolder scratch;
  SymbolStore store(scratch.path(), {});
  const std::string pdb = Fixture("clang/sample.pdb");
  {
    SymbolUploadStart start = store.Begin(Place(kPdbPlace), std::nullopt);
    ASSERT_TRUE(start.upload && start.upload->Append(pdb.data(), pdb.size() / 2).ok());
    EXPECT_EQ(FilesUnder(scratch.path()).size(), 1u);
  }
  EXPECT_EQ(FilesUnder(scratch.path()), std::vector<std::string>{});
  EXPECT_EQ(store.BytesHeld(), 0u);
  EXPECT_TRUE(Store(store, kPdbPlace, pdb).ok());
}

TEST(SymbolStore, RemovesOnlyStaleUploadsWhenOpened) {
  ScratchFolder scratch;
  const fs::path folder = fs::path(scratch.path()) / "sample.pdb" / "35E29676E9CCD1B14C4C44205044422E1";
  fs::create_directories(folder);
  std::ofstream(folder / ".upload-stale") << "cut off by a crash";
  std::ofstream(folder / ".upload-fresh") << "another collector's upload in flight";
  const struct utimbuf twoHoursAgo = {time(nullptr) - 7200, time(nullptr) - 7200};
  ASSERT_EQ(utime((folder / ".upload-stale").c_str(), &twoHoursAgo), 0);
  SymbolStore store(scratch.path(), {});
  EXPECT_FALSE(fs::exists(folder / ".upload-stale"));
  EXPECT_TRUE(fs::exists(folder / ".upload-fresh"));
  EXPECT_EQ(store.BytesHeld(), 0u);
  EXPECT_TRUE(store.List("", 10).items.empty());
}

TEST(SymbolStore, ListsWhatItHoldsByPage) {
  ScratchFolder scratch;
  SymbolStore store(scratch.path(), {});
  ASSERT_TRUE(Store(store, kPdbPlace, Fixture("clang/sample.pdb")).ok());
  ASSERT_TRUE(Store(store, "sample.exe/6B25392D3000/sample.exe", Fixture("clang/sample.exe")).ok());
  ASSERT_TRUE(Store(store, "sample.exe/6B25392E7000/sample.exe", Fixture("mingw/sample.exe")).ok());
  // What does not follow the layout is not listed.
  fs::create_directories(fs::path(scratch.path()) / "stray" / "notanid");
  std::ofstream(fs::path(scratch.path()) / "stray" / "notanid" / "stray") << "x";

  const int64_t now = time(nullptr);
  const SymbolPage first = store.List("", 2);
  ASSERT_EQ(first.items.size(), 2u);
  EXPECT_EQ(first.items[0].path.Relative(), "sample.exe/6B25392D3000/sample.exe");
  EXPECT_EQ(first.items[0].size, Fixture("clang/sample.exe").size());
  EXPECT_LE(std::abs(first.items[0].uploadedUnixSeconds - now), 60);
  EXPECT_EQ(first.items[1].path.Relative(), "sample.exe/6B25392E7000/sample.exe");
  ASSERT_TRUE(first.next);
  const SymbolPage second = store.List(*first.next, 2);
  ASSERT_EQ(second.items.size(), 1u);
  EXPECT_EQ(second.items[0].path.Relative(), kPdbPlace);
  EXPECT_FALSE(second.next);
}

}  // namespace
}  // namespace qora::collector
