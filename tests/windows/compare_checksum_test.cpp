// CompareChecksum over small manifests: what it logs, what it returns and what it reports.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "support/case_name.h"
#include "support/files.h"
#include "verification/win/compare_checksum.h"
#include "windows/logged_by.h"

namespace qora {
namespace {

struct ManifestCase {
  const char* name;
  bool manifestPresent;
  std::string manifest;
  std::string logged;  // after the directory line
  bool passed;
  std::string failedFileName;
  uint32_t failedFileLength;
};

const std::string kTooLongPath(300, 'p');

// The files every manifest below refers to, with their CRC-32 values.
void PutInstall(const std::wstring& dir) {
  qora::test::WriteFileBytes(dir + L"\\one.txt", "123456789");     // 3421780262
  qora::test::WriteFileBytes(dir + L"\\two.txt", "");              // 0
  qora::test::WriteFileBytes(dir + L"\\three.txt", "abc");         // 891568578
  qora::test::MakeDirectories(dir + L"\\sub dir");
  qora::test::WriteFileBytes(dir + L"\\sub dir\\four five.txt", "x");  // 2363233923
}

const ManifestCase kCases[] = {
    {"all matching", true, "3421780262 one.txt\n0 two.txt\n891568578 three.txt\n",
     "  matching one.txt 3421780262\n  matching two.txt 0\n  matching three.txt 891568578\n"
     "Number of files compared: 3\n",
     true, "", 0},
    {"mismatch in the third entry", true, "3421780262 one.txt\n0 two.txt\n5 three.txt\n9 never.txt\n",
     "  matching one.txt 3421780262\n  matching two.txt 0\nNOT matching three.txt 891568578 (expected 5)\n", false,
     "three.txt", 3},
    {"missing manifest", false, "", "Failed opening file checksum.txt, error: 2\n", false, "", 0},
    {"empty manifest", true, "", "Number of files compared: 0\n", false, "", 0},
    {"first line blank", true, "\n3421780262 one.txt\n", "Number of files compared: 0\n", false, "", 0},
    {"blank line after two matches ends it", true, "3421780262 one.txt\n0 two.txt\n\n5 three.txt\nrubbish\n",
     "  matching one.txt 3421780262\n  matching two.txt 0\nNumber of files compared: 2\n", true, "", 0},
    {"carriage return and line feed", true, "3421780262 one.txt\r\n0 two.txt\r\n\r\n",
     "  matching one.txt 3421780262\n  matching two.txt 0\nNumber of files compared: 2\n", true, "", 0},
    {"bytes after a carriage return are ignored", true, "3421780262 one.txt\rjunk\n0 two.txt\r\n",
     "  matching one.txt 3421780262\n  matching two.txt 0\nNumber of files compared: 2\n", true, "", 0},
    {"NUL ends a line's text", true, std::string("0 two.txt\0junk\n", 15),
     "  matching two.txt 0\nNumber of files compared: 1\n", true, "", 0},
    {"last line without a line feed", true, "3421780262 one.txt\n0 two.txt",
     "  matching one.txt 3421780262\n  matching two.txt 0\nNumber of files compared: 2\n", true, "", 0},
    {"tab instead of the space", true, "3421780262\tone.txt\n",
     "Failed parsing string, crcStr: 3421780262\tone.txt, dataFileRelPath: \nFindFirstFile failed, ", false, "", 0},
    {"space in front", true, " 3421780262 one.txt\n",
     "Failed parsing string, crcStr: , dataFileRelPath: 3421780262 one.txt\nFindFirstFile failed, 3421780262 one.txt",
     false, "3421780262 one.txt", 0},
    {"nothing after the space", true, "0 two.txt\n3421780262 \n",
     "  matching two.txt 0\nFailed parsing string, crcStr: 3421780262, dataFileRelPath: \nFindFirstFile failed, ",
     false, "", 0},
    {"path with spaces and a backslash", true, "2363233923 sub dir\\four five.txt\n",
     "  matching sub dir\\four five.txt 2363233923\nNumber of files compared: 1\n", true, "", 0},
    {"missing file", true, "0 two.txt\n5 gone.txt\n",
     "  matching two.txt 0\nFailed generating checksum, error: Failed opening file, error: 2\n"
     "FindFirstFile failed, gone.txt",
     false, "gone.txt", 0},
    {"crcStr 00123 is 123", true, "00123 one.txt\n", "NOT matching one.txt 3421780262 (expected 123)\n", false,
     "one.txt", 9},
    {"crcStr 123abc is 123", true, "123abc one.txt\n", "NOT matching one.txt 3421780262 (expected 123)\n", false,
     "one.txt", 9},
    {"crcStr abc is 0", true, "abc two.txt\n", "  matching two.txt 0\nNumber of files compared: 1\n", true, "", 0},
    {"crcStr 4294967295", true, "4294967295 one.txt\n", "NOT matching one.txt 3421780262 (expected 4294967295)\n",
     false, "one.txt", 9},
    {"crcStr 4294967296 is 0", true, "4294967296 two.txt\n", "  matching two.txt 0\nNumber of files compared: 1\n",
     true, "", 0},
    {"line longer than 260 bytes", true, "0 two.txt\n0 " + kTooLongPath + "\n0 two.txt\n",
     "  matching two.txt 0\nFailed parsing string, line longer than 260 bytes: 0 " + kTooLongPath.substr(0, 258) +
         "\nFindFirstFile failed, ",
     false, "", 0},
};

class CompareChecksumTest : public ::testing::TestWithParam<ManifestCase> {
 protected:
  void SetUp() override { qora::test::StartFreshAgentLog(); }
};

TEST_P(CompareChecksumTest, LogsResultAndFailureReport) {
  const ManifestCase& c = GetParam();
  const std::wstring dir = qora::test::FreshWorkDir("CompareChecksumTest");
  PutInstall(dir);
  if (c.manifestPresent) qora::test::WriteFileBytes(dir + L"\\checksum.txt", c.manifest);
  ModulePathText overrideModulePath;
  CopyBounded(overrideModulePath, dir.c_str());
  InstallFailureReport report;
  CopyBounded(report.failedFileName, "left over");
  report.failedFileLength = 77;

  bool passed = !c.passed;
  const std::string logged = qora::test::LoggedBy([&] { passed = CompareChecksum(overrideModulePath, report); });
  EXPECT_EQ(logged, "overriding module path with " + qora::test::Utf8(dir) + "\n" + c.logged);
  EXPECT_EQ(passed, c.passed);
  EXPECT_EQ(std::string(report.failedFileName.chars), c.failedFileName);
  EXPECT_EQ(report.failedFileLength, c.failedFileLength);

  wchar_t current[MAX_PATH] = L"";
  GetCurrentDirectoryW(MAX_PATH, current);
  EXPECT_EQ(std::wstring(current), dir) << "the manifest's directory stays the current directory";
}

INSTANTIATE_TEST_SUITE_P(Manifests, CompareChecksumTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<ManifestCase>& param) {
                           return qora::test::CaseName(param.param.name);
                         });

}  // namespace
}  // namespace qora
