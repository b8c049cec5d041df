#pragma once

// Install trees on disk for the manifest tool's tests, and the tool's two commands run on them.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "commands.h"

namespace qora::test {

// A folder below the system's temporary folder that belongs to this test run alone.
std::filesystem::path PrivateTempFolder(const std::string& prefix);

struct ToolRun {
  int exitCode;
  std::string out;
  std::string err;
};

class ManifestToolTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Writes a file below the tree's root; `path` uses slashes.
  void Put(const std::string& path, const std::string& content) const;
  std::string Read(const std::string& path) const;
  std::filesystem::path At(const std::string& path) const;

  ToolRun Create(bool json = false, const std::filesystem::path& output = {}) const;
  ToolRun Verify(bool json = false, const std::filesystem::path& manifest = {}) const;

  std::filesystem::path root_;
};

}  // namespace qora::test
