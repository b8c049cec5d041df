// qora-manifest verify: the agent's verdict on the shared table of manifests, and what it reports.
#include <fstream>

#include "tests/tool_fixture.h"
#include "support/manifest_verdicts.h"

namespace qora::test {
namespace {
namespace fs = std::filesystem;

class VerdictTest : public ManifestToolTest, public ::testing::WithParamInterface<VerdictCase> {};

TEST_P(VerdictTest, ExitCodeIsTheAgentsVerdict) {
  const VerdictCase& c = GetParam();
  for (const auto& file : VerdictInstall()) Put(file.first, file.second);
  Put("checksum.txt", c.manifest);
  const ToolRun run = Verify();
  EXPECT_EQ(run.exitCode, c.toolPasses ? 0 : 1) << run.out << run.err;
}

INSTANTIATE_TEST_SUITE_P(Manifests, VerdictTest, ::testing::ValuesIn(VerdictCases()),
                         [](const ::testing::TestParamInfo<VerdictCase>& param) {
                           std::string name = param.param.name;
                           for (char& c : name) c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                           return name;
                         });

using VerifyTest = ManifestToolTest;

TEST_F(VerifyTest, ChecksEveryEntryAndNamesEachFailure) {
  for (const auto& file : VerdictInstall()) Put(file.first, file.second);
  Put("checksum.txt",
      "3421780262 one.txt\n"
      "5 two.txt\n"
      "0 gone.txt\n"
      "no-space\n"
      "0 sub dir\n"
      "0 ..\\outside.txt\n"
      "891568578 three.txt\n"
      "\n"
      "0 never read\n");
  const ToolRun run = Verify();
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.out,
            "different two.txt (line 2): CRC 0, listed 5\n"
            "missing gone.txt (line 3): no such file\n"
            "malformed no-space (line 4): the line needs a CRC, one space and a path\n"
            "unreadable sub dir (line 5): is a folder\n"
            "bad-name ..\\outside.txt (line 6): leads out of the manifest's folder\n"
            "note: the list ends at the blank line 8; the agent never reads the 1 line(s) with text after it\n"
            "FAIL: 5 of 7 entries do not match; the agent would find the install corrupt\n");
}

TEST_F(VerifyTest, ManifestIsFoundInAnyLetterCaseOrGivenElsewhere) {
  Put("one.txt", "123456789");
  Put("CHECKSUM.TXT", "3421780262 one.txt\n");
  EXPECT_EQ(Verify().exitCode, 0);

  const fs::path elsewhere = root_.parent_path() / "release.txt";
  std::ofstream(elsewhere, std::ios::binary) << "5 one.txt\n";
  EXPECT_EQ(Verify(false, elsewhere).exitCode, 1) << "entries stay relative to the install's folder";
}

TEST_F(VerifyTest, MissingManifestIsAnErrorNotAVerdict) {
  Put("one.txt", "123456789");
  const ToolRun run = Verify();
  EXPECT_EQ(run.exitCode, 2);
  EXPECT_NE(run.err.find("cannot read the manifest"), std::string::npos) << run.err;
  EXPECT_EQ(Verify(false, root_).exitCode, 2) << "a folder is no manifest";
}

#if !defined(_WIN32)
TEST_F(VerifyTest, NamesThatAWindowsCopyCouldNotHoldFail) {
  Put("data/a.txt", "");
  Put("Data/b.txt", "");
  Put("x.txt", "");
  Put("X.TXT", "");
  Put("checksum.txt", "0 data\\a.txt\n");
  EXPECT_EQ(Verify().exitCode, 1) << "two folders that differ only in letter case";
  Put("checksum.txt", "0 x.txt\n");
  EXPECT_EQ(Verify().exitCode, 1) << "two files that differ only in letter case";
  Put("checksum.txt", "0 caf\xC3\xA9.txt\n");
  Put("caf\xC3\xA9.txt", "");
  EXPECT_EQ(Verify().exitCode, 1) << "a name the user's code page decides";
}
#endif

}  // namespace
}  // namespace qora::test
