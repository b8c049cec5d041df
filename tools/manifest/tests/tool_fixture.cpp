#include "tests/tool_fixture.h"

#include <fstream>

#if defined(_WIN32)
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace qora::test {
namespace fs = std::filesystem;
namespace {

unsigned long ProcessId() {
#if defined(_WIN32)
  return GetCurrentProcessId();
#else
  return static_cast<unsigned long>(getpid());
#endif
}

}  // namespace

void ManifestToolTest::SetUp() {
  const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = std::string(test->test_suite_name()) + "-" + test->name();
  for (char& c : name) {
    if (c == '/') c = '-';
  }
  // The process id keeps apart the runs of other build trees on the same machine, which share the
  // temporary folder.
  root_ = fs::temp_directory_path() / ("qora-manifest-tests-" + std::to_string(ProcessId())) / name / "install";
  fs::remove_all(root_.parent_path());
  fs::create_directories(root_);
}

void ManifestToolTest::TearDown() {
  std::error_code error;
  fs::remove_all(root_.parent_path(), error);
  fs::remove(root_.parent_path().parent_path(), error);  // only once empty: other tests may run beside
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
