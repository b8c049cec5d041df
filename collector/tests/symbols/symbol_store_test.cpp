// The symbol store on a real folder, with real builds as its files (common/tests/fixtures/symbols).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <algorithm>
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

std::string ReadFixture(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in) << path;
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string Fixture(const std::string& name) { return ReadFixture(std::string(QORA_SYMBOL_FIXTURES) + "/" + name); }

// tools/symbols/tests/fixtures: builds paired in other ways than the common fixtures show.
std::string PairingFixture(const std::string& name) {
  return ReadFixture(std::string(QORA_PAIRING_FIXTURES) + "/" + name);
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

// objcopy stamps each file it writes with the time of its run: the stamps-differ build's debug file
// was written two seconds before its stripped image. Under the image's code id it is taken once the
// image is stored and links it by name and CRC-32, and refused otherwise.
TEST(SymbolStore, TakesADebugFileOfAnotherTimeStampWhenTheStoredImageLinksIt) {
  const std::string image = PairingFixture("stamps-differ/sample.exe");
  const std::string debug = PairingFixture("stamps-differ/sample.exe.debug");
  std::string alteredDebug = debug;
  alteredDebug[alteredDebug.size() - 1] ^= 0x20;  // the same headers, other bytes
  // The image with its debug link's CRC-32 changed: the name, then padding to four bytes, then the CRC.
  std::string otherLink = image;
  const size_t link = otherLink.find(std::string("sample.exe.debug\0\0\0\0", 20));
  ASSERT_NE(link, std::string::npos);
  otherLink[link + 20] ^= 0x01;
  const std::string imagePlace = "sample.exe/6B49D2CB7000/sample.exe";
  const std::string debugPlace = "sample.exe.debug/6B49D2CB7000/sample.exe.debug";
  const char* const uploadFirst =
      "the debug file's time stamp is not the code id's, and no image is stored under that code id to link it: "
      "upload the image first";
  const char* const anotherBuild =
      "the debug file's time stamp is not the code id's, and it is not the file that the debug link of the image "
      "stored under that code id names (its CRC-32 or build id is another build's)";
  struct Stored {
    std::string place;
    std::string bytes;
  };
  struct Case {
    const char* what;
    std::vector<Stored> before;
    std::string place;
    std::string bytes;
    const char* detail;  // null: stored
  };
  const Case cases[] = {
      {"the image stored first", {{imagePlace, image}}, debugPlace, debug, nullptr},
      {"the image stored under another name", {{"renamed.exe/6B49D2CB7000/renamed.exe", image}}, debugPlace, debug,
       nullptr},
      {"two images under the code id, one linking it",
       {{"other.exe/6B49D2CB7000/other.exe", otherLink}, {imagePlace, image}}, debugPlace, debug, nullptr},
      {"no image yet", {}, debugPlace, debug, uploadFirst},
      {"only an image of another code id", {{"sample.exe/6B25392E7000/sample.exe", Fixture("mingw/sample.exe")}},
       debugPlace, debug, uploadFirst},
      {"the debug file under a name that the link does not give", {{imagePlace, image}},
       "other.debug/6B49D2CB7000/other.debug", debug,
       "the debug file's time stamp is not the code id's, and the image stored under that code id has no debug link "
       "of this name"},
      {"another build's debug file of that name", {{imagePlace, image}}, debugPlace, Fixture("mingw/sample.exe.debug"),
       anotherBuild},
      {"the linked debug file with one byte changed", {{imagePlace, image}}, debugPlace, alteredDebug, anotherBuild},
      {"an image whose link asks for another CRC-32", {{imagePlace, otherLink}}, debugPlace, debug, anotherBuild},
      {"larger than the image", {{"sample.exe/6B49D2CB5000/sample.exe", image}},
       "sample.exe.debug/6B49D2CB5000/sample.exe.debug", debug, "the PE image size does not match the code id"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchFolder scratch;
    // Files put in place by hand: what the store would have taken, whatever its own checks.
    for (const Stored& stored : c.before) {
      const fs::path file = fs::path(scratch.path()) / stored.place;
      fs::create_directories(file.parent_path());
      std::ofstream(file, std::ios::binary) << stored.bytes;
    }
    SymbolStore store(scratch.path(), {});
    const SymbolStoreResult result = Store(store, c.place, c.bytes);
    if (!c.detail) {
      EXPECT_TRUE(result.ok()) << result.detail;
      EXPECT_TRUE(store.Find(Place(c.place)));
    } else {
      EXPECT_EQ(result.status, SymbolStoreStatus::kIdMismatch);
      EXPECT_EQ(result.detail, c.detail);
      EXPECT_FALSE(store.Find(Place(c.place)));
    }
  }
  // The image itself is still held to its own time stamp.
  ScratchFolder scratch;
  SymbolStore store(scratch.path(), {});
  EXPECT_EQ(Store(store, "sample.exe/6B49D2C97000/sample.exe", image).detail,
            "the PE time stamp does not match the code id");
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
