#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "crash/crash_signature.h"
#include "crash/function_group.h"

namespace qora::collector {
namespace {

struct GroupCase {
  std::string name;
  std::vector<NamedFrame> frames;
  std::string text;  // empty: no group by function
};

TEST(FunctionGroupTest, TheCrashingFrameOrTheFirstOfTheProductNamesTheGroup) {
  const std::vector<GroupCase> cases = {
      {"the crash in the product", {{"sample.exe", "Depth3"}, {"sample.exe", "Depth2"}}, "sample.exe Depth3 0xC0000005"},
      {"the crash in the system: its caller in the product",
       {{"ntdll.dll", "RtlpWaitOnCriticalSection"}, {"KERNELBASE.dll", "WaitForSingleObject"}, {"sample.exe", "Depth1"}},
       "sample.exe Depth1 0xC0000005"},
      {"a runtime of the compilers is the system's too", {{"ucrtbase.dll", "memcpy"}, {"plugin.dll", "Copy"}},
       "plugin.dll Copy 0xC0000005"},
      {"an API set forwards to the system", {{"api-ms-win-core-synch-l1-2-0.dll", "Wait"}, {"a.exe", "f"}},
       "a.exe f 0xC0000005"},
      {"an address in no module is passed over", {{"", ""}, {"sample.exe", "Start"}}, "sample.exe Start 0xC0000005"},
      {"the product's frame without a name keeps the offset", {{"ntdll.dll", "x"}, {"sample.exe", ""}}, ""},
      {"only the system's frames", {{"ntdll.dll", "x"}, {"kernel32.dll", "y"}}, ""},
      {"no frames", {}, ""},
      {"blanks in a name stay one field", {{"my app.exe", "ns::f(int, char)"}}, "my_app.exe ns::f(int,_char) 0xC0000005"},
  };
  for (const GroupCase& row : cases) {
    const std::optional<FunctionGroup> group = GroupByFunction(row.frames, 0xC0000005);
    if (row.text.empty()) {
      EXPECT_FALSE(group) << row.name;
      continue;
    }
    ASSERT_TRUE(group) << row.name;
    EXPECT_EQ(group->text, row.text) << row.name;
    EXPECT_EQ(group->id, CrashSignatureId(row.text)) << row.name;
  }
}

TEST(FunctionGroupTest, NeitherVersionNorOffsetSplitsAGroupButTheCodeDoes) {
  const std::vector<NamedFrame> frames = {{"sample.exe", "Depth3"}};
  EXPECT_EQ(GroupByFunction(frames, 0xC0000005)->id, GroupByFunction(frames, 0xC0000005)->id);
  EXPECT_NE(GroupByFunction(frames, 0xC0000005)->id, GroupByFunction(frames, 0xC0000094)->id);
  // Never the id of a signature by offset of the same module and code.
  EXPECT_NE(GroupByFunction(frames, 0xC0000005)->id, CrashSignatureId("sample.exe - +0x1030 0xC0000005"));
}

}  // namespace
}  // namespace qora::collector
