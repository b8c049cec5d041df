// The shape of the --json reports, which release pipelines read.
#include <nlohmann/json.hpp>

#include "tests/tool_fixture.h"

namespace qora::test {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using JsonTest = ManifestToolTest;

TEST_F(JsonTest, CreateReportsWhatItWroteOrWhatItRefused) {
  Put("one.txt", "123456789");
  Put("sub/two.txt", "");
  const Json written = Json::parse(Create(true).out);
  EXPECT_EQ(written["command"], "create");
  EXPECT_EQ(written["result"], "written");
  EXPECT_EQ(written["files"], 2);
  EXPECT_EQ(written["bytes"], 9);
  EXPECT_EQ(written["manifest"], (root_ / "checksum.txt").u8string());

  fs::remove_all(root_);
  fs::create_directories(root_);
  const ToolRun run = Create(true);
  EXPECT_EQ(run.exitCode, 2);
  const Json refused = Json::parse(run.out);
  EXPECT_EQ(refused["result"], "refused");
  ASSERT_EQ(refused["refused"].size(), 1u);
  EXPECT_EQ(refused["refused"][0]["path"], ".");
  EXPECT_TRUE(refused["refused"][0]["reason"].is_string());
}

TEST_F(JsonTest, CreateThatCannotWriteReportsTheError) {
  Put("one.txt", "123456789");
  const fs::path output = root_ / "no such folder" / "checksum.txt";
  const ToolRun run = Create(true, output);
  EXPECT_EQ(run.exitCode, 2);
  const Json report = Json::parse(run.out);
  EXPECT_EQ(report["command"], "create");
  EXPECT_EQ(report["result"], "error");
  EXPECT_EQ(report["manifest"], output.u8string());
  EXPECT_NE(report["error"].get<std::string>().find("cannot create"), std::string::npos) << run.out;
  EXPECT_FALSE(fs::exists(output));
}

TEST_F(JsonTest, VerifyReportsEveryEntry) {
  Put("one.txt", "123456789");
  Put("checksum.txt", "3421780262 one.txt\n7 one.txt\n0 gone.txt\n");
  const ToolRun run = Verify(true);
  EXPECT_EQ(run.exitCode, 1);
  const Json report = Json::parse(run.out);
  EXPECT_EQ(report["command"], "verify");
  EXPECT_EQ(report["verdict"], "fail");
  EXPECT_EQ(report["bytes"], 18);
  EXPECT_EQ(report["entries"], Json::parse(R"([
      {"line": 1, "path": "one.txt", "status": "match", "expected": 3421780262, "actual": 3421780262},
      {"line": 2, "path": "one.txt", "status": "different", "expected": 7, "actual": 3421780262},
      {"line": 3, "path": "gone.txt", "status": "missing", "expected": 0, "detail": "no such file"}])"));

  const ToolRun missing = Verify(true, root_ / "none.txt");
  EXPECT_EQ(missing.exitCode, 2);
  EXPECT_EQ(Json::parse(missing.out)["verdict"], "error");
}

}  // namespace
}  // namespace qora::test
