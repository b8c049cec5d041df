// qora-manifest create: the manifest it writes, and the trees it refuses.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>

#include "common/crc32/crc32.h"
#include "read_buffer.h"
#include "tests/tool_fixture.h"

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

namespace qora::test {
namespace {
namespace fs = std::filesystem;

using CreateTest = ManifestToolTest;

std::set<std::string> NamesIn(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename().u8string());
  return names;
}

TEST_F(CreateTest, ListsEveryFileSortedWithBackslashesAndVerifiesIt) {
  Put("one.txt", "123456789");
  Put("sub dir/four five.txt", "x");
  Put("Sub2/deeper/two.txt", "");
  Put("three.txt", "abc");
  const ToolRun run = Create();
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const std::string manifest =
      "0 Sub2\\deeper\\two.txt\n"
      "3421780262 one.txt\n"
      "2363233923 sub dir\\four five.txt\n"
      "891568578 three.txt\n";
  EXPECT_EQ(Read("checksum.txt"), manifest);
  EXPECT_EQ(NamesIn(root_), (std::set<std::string>{"checksum.txt", "one.txt", "sub dir", "Sub2", "three.txt"}))
      << "no temporary file is left behind";

  const ToolRun again = Create();
  ASSERT_EQ(again.exitCode, 0);
  EXPECT_EQ(Read("checksum.txt"), manifest) << "the manifest never lists itself";
  const ToolRun verify = Verify();
  EXPECT_EQ(verify.exitCode, 0) << verify.out;
  EXPECT_NE(verify.out.find("PASS"), std::string::npos) << verify.out;
}

TEST_F(CreateTest, ManifestElsewhereListsTheWholeTree) {
  Put("a.txt", "123456789");
  Put("checksum.txt", "an old file that is part of this tree");
  const fs::path output = root_.parent_path() / "out.txt";
  ASSERT_EQ(Create(false, output).exitCode, 0);
  std::ifstream file(output, std::ios::binary);
  std::ostringstream written;
  written << file.rdbuf();
  EXPECT_EQ(written.str(), "3421780262 a.txt\n2471820313 checksum.txt\n");
}

TEST_F(CreateTest, DamagedAndMissingFilesFailVerifyAndAreNamed) {
  Put("one.txt", "123456789");
  Put("sub/two.txt", "two");
  Put("three.txt", "abc");
  ASSERT_EQ(Create().exitCode, 0);
  Put("one.txt", "123456780");
  fs::remove(At("sub/two.txt"));

  const ToolRun verify = Verify();
  EXPECT_EQ(verify.exitCode, 1);
  EXPECT_NE(verify.out.find("different one.txt (line 1)"), std::string::npos) << verify.out;
  EXPECT_NE(verify.out.find("missing sub\\two.txt (line 2)"), std::string::npos) << verify.out;
  EXPECT_EQ(verify.out.find("three.txt"), std::string::npos) << "only failing entries are named";
}

TEST_F(CreateTest, FilesAcrossSeveralReadsHaveTheCrcOfTheirWholeContent) {
  // Around the read size, where a file falls into several reads and the last one is short or empty.
  const std::size_t read = qora::manifest::kCrcReadBytes;
  const std::size_t lengths[] = {read - 1, read, read + 1, 3 * read + 17};
  qora::CrcCalculator calculator;
  qora::SetUpCrcCalculator(calculator);
  std::string expected;
  for (const std::size_t length : lengths) {
    std::string content(length, '\0');
    for (std::size_t i = 0; i < length; ++i) content[i] = static_cast<char>((i * 131 + i / 977) & 0xFF);
    const std::string name = "f" + std::to_string(length) + ".bin";
    Put(name, content);
    const std::uint32_t crc = ~qora::CrcByByteTable(calculator.table, qora::kCrcPreset,
                                                    reinterpret_cast<const unsigned char*>(content.data()), length);
    expected += std::to_string(crc) + " " + name + "\n";
  }
  ASSERT_EQ(Create().exitCode, 0);
  EXPECT_EQ(Read("checksum.txt"), expected);
}

TEST_F(CreateTest, EmptyTreeIsRefused) {
  fs::create_directories(At("only/empty/folders"));
  const ToolRun run = Create();
  EXPECT_EQ(run.exitCode, 2);
  EXPECT_FALSE(fs::exists(At("checksum.txt")));
  EXPECT_NE(run.err.find("  .: holds no file"), std::string::npos) << run.err;
}

#if !defined(_WIN32)

struct RefusedTree {
  const char* name;
  std::vector<std::string> files;   // each gets a few bytes
  std::vector<std::string> refused;  // every path the refusal names
};

const std::string kLongFolder(200, 'd');

// Trees the agent could not check exactly. Names that Windows cannot hold are only possible here.
const RefusedTree kRefusedTrees[] = {
    {"byte outside printable ASCII", {"caf\xC3\xA9.txt", "ok.txt"}, {"caf\\xC3\\xA9.txt"}},
    {"control character", {"tab\there.txt"}, {"tab\\x09here.txt"}},
    {"trailing space and trailing dot", {"space .txt ", "dot.", "fine.txt"}, {"dot.", "space .txt "}},
    {"characters Windows forbids", {"a<b", "c>d", "e:f", "g\"h", "i|j", "k?l", "m*n", "o\\p"},
     {"a<b", "c>d", "e:f", "g\"h", "i|j", "k?l", "m*n", "o\\p"}},
    {"device names", {"CON", "nul.txt", "sub/Com1.dll", "lpt9.log", "aux .x", "conout$", "console.txt", "com10"},
     {"CON", "aux .x", "conout$", "lpt9.log", "nul.txt", "sub\\Com1.dll"}},
    {"a folder's bad name is named once", {"bad./a.txt", "bad./b.txt"}, {"bad."}},
    {"names differing only in letter case", {"Readme.txt", "README.TXT", "Data/x", "data/y", "data/z"},
     {"Data", "README.TXT", "Readme.txt", "data"}},
    {"a name that would collide with the manifest", {"CheckSum.TXT", "a.txt"}, {"CheckSum.TXT", "checksum.txt"}},
    {"path too long for any line", {kLongFolder + "/" + std::string(59, 'f'), kLongFolder + "/short"},
     {kLongFolder + "\\" + std::string(59, 'f')}},
};

class RefusedTreeTest : public ManifestToolTest, public ::testing::WithParamInterface<RefusedTree> {};

TEST_P(RefusedTreeTest, RefusesWithEveryPathNamedAndWritesNothing) {
  const RefusedTree& tree = GetParam();
  for (const std::string& file : tree.files) Put(file, "content");
  const ToolRun run = Create();
  EXPECT_EQ(run.exitCode, 2);
  EXPECT_FALSE(fs::exists(At("checksum.txt"))) << "nothing is written";
  std::vector<std::string> named;
  std::istringstream lines(run.err);
  std::string line;
  std::getline(lines, line);
  EXPECT_EQ(line, "qora-manifest: refused, nothing written: the agent could not check this tree exactly");
  while (std::getline(lines, line)) {
    ASSERT_EQ(line.compare(0, 2, "  "), 0) << line;
    named.push_back(line.substr(2, line.find(": ", 2) - 2));
  }
  std::vector<std::string> expected = tree.refused;
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(named, expected) << run.err;
}

INSTANTIATE_TEST_SUITE_P(Trees, RefusedTreeTest, ::testing::ValuesIn(kRefusedTrees),
                         [](const ::testing::TestParamInfo<RefusedTree>& param) {
                           std::string name = param.param.name;
                           for (char& c : name) c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                           return name;
                         });

TEST_F(CreateTest, LineLengthCountsTheRealCrc) {
  // Empty files have the CRC 0: one digit, one space, then the path.
  const std::string folder(200, 'd');
  Put(folder + "/" + std::string(57, 'f'), "");  // a path of 258 bytes: a line of exactly 260
  ASSERT_EQ(Create().exitCode, 0);
  EXPECT_EQ(Verify().exitCode, 0);

  // 249 bytes fit any CRC; past that it is the CRC's length that decides.
  Put(folder + "/" + std::string(57, 'f'), "123456789");  // CRC 3421780262: ten digits, a line of 269
  const ToolRun run = Create();
  EXPECT_EQ(run.exitCode, 2);
  EXPECT_NE(run.err.find("makes a manifest line of 269 bytes"), std::string::npos) << run.err;
}

TEST_F(CreateTest, RefusalLeavesAnEarlierManifestAsItWas) {
  Put("checksum.txt", "0 earlier.txt\n");
  Put("fine.txt", "x");
  Put("bad.", "x");
  EXPECT_EQ(Create().exitCode, 2);
  EXPECT_EQ(Read("checksum.txt"), "0 earlier.txt\n");
}

TEST_F(CreateTest, SymbolicLinksAreFollowedAndBrokenOnesRefused) {
  Put("real/data.bin", "123456789");
  fs::create_symlink("real/data.bin", At("link.bin"));
  fs::create_directory_symlink("real", At("linked dir"));
  ASSERT_EQ(Create().exitCode, 0);
  EXPECT_EQ(Read("checksum.txt"),
            "3421780262 link.bin\n3421780262 linked dir\\data.bin\n3421780262 real\\data.bin\n");

  fs::create_symlink("nowhere", At("dangling"));
  fs::create_directory_symlink("..", At("real/up"));
  mkfifo(At("pipe").c_str(), 0600);
  const ToolRun run = Create();
  EXPECT_EQ(run.exitCode, 2);
  EXPECT_NE(run.err.find("  dangling: is a symbolic link whose target does not exist"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("  real\\up: is a symbolic link that leads back into a folder above it"), std::string::npos)
      << run.err;
  EXPECT_NE(run.err.find("  pipe: is a named pipe"), std::string::npos) << run.err;
}

#endif

}  // namespace
}  // namespace qora::test
