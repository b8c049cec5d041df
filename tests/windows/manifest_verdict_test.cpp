// The shared table of manifest verdicts held against the agent itself, and against qora-manifest verify
// on Windows, on the same install.
#include <gtest/gtest.h>
#include <windows.h>

#include <sstream>

#include "commands.h"
#include "support/case_name.h"
#include "support/files.h"
#include "support/manifest_verdicts.h"
#include "verification/win/compare_checksum.h"
#include "windows/logged_by.h"

namespace qora {
namespace {

class ManifestVerdictTest : public ::testing::TestWithParam<qora::test::VerdictCase> {
 protected:
  void SetUp() override { qora::test::StartFreshAgentLog(); }
};

TEST_P(ManifestVerdictTest, AgentAndToolGiveTheTablesVerdicts) {
  const qora::test::VerdictCase& c = GetParam();
  const std::wstring dir = qora::test::FreshWorkDir("ManifestVerdictTest") + L"\\install";
  for (const auto& file : qora::test::VerdictInstall()) {
    std::wstring path = dir + L"\\" + qora::test::Widen(file.first);
    for (wchar_t& ch : path) {
      if (ch == L'/') ch = L'\\';
    }
    qora::test::MakeDirectories(path.substr(0, path.find_last_of(L'\\')));
    qora::test::WriteFileBytes(path, file.second);
  }
  qora::test::WriteFileBytes(dir + L"\\checksum.txt", c.manifest);

  ModulePathText overrideModulePath;
  CopyBounded(overrideModulePath, dir.c_str());
  InstallFailureReport report;
  const std::string logged = qora::test::LoggedBy([&] { EXPECT_EQ(CompareChecksum(overrideModulePath, report), c.agentPasses); });

  qora::manifest::VerifyOptions options;
  options.directory = dir;
  std::ostringstream out;
  std::ostringstream err;
  EXPECT_EQ(qora::manifest::RunVerify(options, out, err), c.toolPasses ? 0 : 1) << out.str() << err.str() << "\nagent:\n"
                                                                               << logged;
}

INSTANTIATE_TEST_SUITE_P(Manifests, ManifestVerdictTest, ::testing::ValuesIn(qora::test::VerdictCases()),
                         [](const ::testing::TestParamInfo<qora::test::VerdictCase>& param) {
                           return qora::test::CaseName(param.param.name);
                         });

}  // namespace
}  // namespace qora
