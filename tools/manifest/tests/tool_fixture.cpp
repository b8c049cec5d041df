#include "tests/tool_fixture.h"

#include <fstream>
#include <random>

namespace qora::test {
namespace fs = std::filesystem;

fs::path PrivateTempFolder(const std::string& prefix) {
  // Several checkouts may run these tests on one machine at once: each run takes folders of its own.
  static const std::string run = std::to_string(std::random_device{}());
  return fs::temp_directory_path() / (prefix + "-" + run);
}

void ManifestToolTest::SetUp() {
  const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = std::string(test->test_suite_name()) + "-" + test->name();
  for (char& c : name) {
    if (c == '/') c = '-';
  }
  root_ = PrivateTempFolder("qora-manifest-tests") / name / "install";
  fs::remove_all(root_.parent_path());
  fs::create_directories(root_);
}

void ManifestToolTest::TearDown() {
  std::error_code error;
  fs::remove_all(root_.parent_path(), error);
  fs::remove(root_.parent_path().parent_path(), error);  // once the run's last test is done with it
}

fs::path ManifestToolTest::At(const std::string& path) const { return root_ / fs::u8path(path); }

void ManifestToolTest::Put(const std::string& path, const std::string& content) const {
  fs::create_directories(At(path).parent_path());
  std::ofstream(At(path), std::ios::binary) << content;
}

std::string ManifestToolTest::Read(const std::string& path) const {
  std::ifstream file(At(path), std::ios::binary);
  std::ostringstream bytes;
  bytes << file.rdbuf();
  return bytes.str();
}

ToolRun ManifestToolTest::Create(bool json, const fs::path& output) const {
  qora::manifest::CreateOptions options;
  options.directory = root_;
  options.output = output;
  options.json = json;
  std::ostringstream out;
  std::ostringstream err;
  const int code = qora::manifest::RunCreate(options, out, err);
  return {code, out.str(), err.str()};
}

ToolRun ManifestToolTest::Verify(bool json, const fs::path& manifest) const {
  qora::manifest::VerifyOptions options;
  options.directory = root_;
  options.manifest = manifest;
  options.json = json;
  std::ostringstream out;
  std::ostringstream err;
  const int code = qora::manifest::RunVerify(options, out, err);
  return {code, out.str(), err.str()};
}

}  // namespace qora::test
