// The shared table of manifest verdicts held against the agent itself, and against qora-manifest verify
// on Windows, on the same install.
#include <gtest/gtest.h>
#include <windows.h>

#include <sstream>

#include "commands.h"
#include "support/case_name.h"
#include "support/files.h"
#include "support/manifest_verdicts.h"
#include "verification/compare_checksum.h"
#include "windows/logged_by.h"

namespace qora {
namespace {

class ManifestVerdictTest : public ::testing::TestWithParam<qoratest::VerdictCase> {
 protected:
  void SetUp() override { qoratest::StartFreshAgentLog(); }
};

TEST_P(ManifestVerdictTest, AgentAndToolGiveTheTablesVerdicts) {
  const qoratest::VerdictCase& c = GetParam();
  const std::wstring dir = qoratest::FreshWorkDir("ManifestVerdictTest") + L"\\install";
  for (const auto& file : qoratest::VerdictInstall()) {
    std::wstring path = dir + L"\\" + qoratest::Widen(file.first);
    for (wchar_t& ch : path) {
      if (ch == L'/') ch = L'\\';
    }
    qoratest::MakeDirectories(path.substr(0, path.find_last_of(L'\\')));
    qoratest::WriteFileBytes(path, file.second);
  }
  qoratest::WriteFileBytes(dir + L"\\checksum.txt", c.manifest);

  ModulePathText overrideModulePath;
  CopyBounded(overrideModulePath, dir.c_str());
  InstallFailureReport report;
  const std::string logged = qoratest::LoggedBy([&] { EXPECT_EQ(CompareChecksum(overrideModulePath, report), c.agentPasses); });

  qoramanifest::VerifyOptions options;
  options.directory = dir;
  std::ostringstream out;
  std::ostringstream err;
  EXPECT_EQ(qoramanifest::RunVerify(options, out, err), c.toolPasses ? 0 : 1) << out.str() << err.str() << "\nagent:\n"
                                                                               << logged;
}

INSTANTIATE_TEST_SUITE_P(Manifests, ManifestVerdictTest, ::testing::ValuesIn(qoratest::VerdictCases()),
                         [](const ::testing::TestParamInfo<qoratest::VerdictCase>& param) {
                           return qoratest::CaseName(param.param.name);
                         });

}  // namespace
}  // namespace qora
