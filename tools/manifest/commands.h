#pragma once

#include <filesystem>
#include <ostream>

namespace qora::manifest {

// The program's exit codes.
constexpr int kExitPass = 0;     // created; or verified: the agent would pass the install
constexpr int kExitFail = 1;     // verified: the agent would fail the install
constexpr int kExitRefused = 2;  // bad usage, a tree the agent could not check, or an unreadable manifest

struct CreateOptions {
  std::filesystem::path directory;
  std::filesystem::path output;  // empty: checksum.txt in the directory
  bool json = false;
  unsigned jobs = 0;  // 0: one per processor
};

struct VerifyOptions {
  std::filesystem::path directory;
  std::filesystem::path manifest;  // empty: checksum.txt in the directory
  bool json = false;
  unsigned jobs = 0;
};

// Each writes its report to `out` and its complaints to `err`, and returns the exit code.
int RunCreate(const CreateOptions& options, std::ostream& out, std::ostream& err);
int RunVerify(const VerifyOptions& options, std::ostream& out, std::ostream& err);

}  // namespace qora::manifest
