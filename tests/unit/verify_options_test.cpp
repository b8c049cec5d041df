#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "verification/verify_options.h"

namespace qora {
namespace {

typedef std::basic_string<WideChar> Wide;

struct ScanCase {
  const char* name;
  std::vector<Wide> arguments;
  std::vector<SwitchMeaning> meanings;
  bool skip;
  Wide overrideModulePath;
};

TEST(ApplyVerificationSwitch, ScansTheAgentsArgumentsInOrder) {
  using M = SwitchMeaning;
  const ScanCase cases[] = {
      {"nothing", {QORA_WIDE("a"), QORA_WIDE("b")}, {M::Ignored, M::Ignored}, false, QORA_WIDE("")},
      {"skip anywhere",
       {QORA_WIDE("a"), QORA_WIDE("-checksumSkip"), QORA_WIDE("b")},
       {M::Ignored, M::ChecksumSkip, M::Ignored},
       true,
       QORA_WIDE("")},
      {"override and its directory",
       {QORA_WIDE("-overrideModulePath"), QORA_WIDE("C:\\install")},
       {M::ExpectDirectory, M::Directory},
       false,
       QORA_WIDE("C:\\install")},
      {"override last leaves the directory empty",
       {QORA_WIDE("a"), QORA_WIDE("-overrideModulePath")},
       {M::Ignored, M::ExpectDirectory},
       false,
       QORA_WIDE("")},
      {"the second override wins",
       {QORA_WIDE("-overrideModulePath"), QORA_WIDE("C:\\one"), QORA_WIDE("-overrideModulePath"), QORA_WIDE("C:\\two")},
       {M::ExpectDirectory, M::Directory, M::ExpectDirectory, M::Directory},
       false,
       QORA_WIDE("C:\\two")},
      {"skip between the switch and its directory",
       {QORA_WIDE("-overrideModulePath"), QORA_WIDE("-checksumSkip"), QORA_WIDE("C:\\dir")},
       {M::ExpectDirectory, M::ChecksumSkip, M::Directory},
       true,
       QORA_WIDE("C:\\dir")},
      {"letter case counts",
       {QORA_WIDE("-checksumskip"), QORA_WIDE("-overridemodulepath"), QORA_WIDE("x")},
       {M::Ignored, M::Ignored, M::Ignored},
       false,
       QORA_WIDE("")},
      {"a long directory is cut at 260",
       {QORA_WIDE("-overrideModulePath"), Wide(300, QORA_WIDE('d'))},
       {M::ExpectDirectory, M::Directory},
       false,
       Wide(260, QORA_WIDE('d'))},
  };
  for (const ScanCase& c : cases) {
    VerifyOptions options = {};
    std::vector<SwitchMeaning> meanings;
    for (const Wide& argument : c.arguments) meanings.push_back(ApplyVerificationSwitch(argument.c_str(), options));
    EXPECT_EQ(meanings, c.meanings) << c.name;
    EXPECT_EQ(options.skip, c.skip) << c.name;
    EXPECT_TRUE(Wide(options.overrideModulePath.chars) == c.overrideModulePath) << c.name;
  }
}

TEST(ModuleDirectory, IsTheTextBeforeTheLastBackslash) {
  const struct {
    Wide path;
    Wide directory;
  } cases[] = {
      {QORA_WIDE("C:\\Program Files\\QORA\\QORAQualityAgent.exe"), QORA_WIDE("C:\\Program Files\\QORA")},
      {QORA_WIDE("C:\\QORAQualityAgent.exe"), QORA_WIDE("C:")},
      {QORA_WIDE("QORAQualityAgent.exe"), QORA_WIDE("")},
      {QORA_WIDE(""), QORA_WIDE("")},
  };
  for (const auto& c : cases) {
    ModulePathText directory;
    ModuleDirectory(c.path.c_str(), directory);
    EXPECT_TRUE(Wide(directory.chars) == c.directory);
  }
}

}  // namespace
}  // namespace qora
