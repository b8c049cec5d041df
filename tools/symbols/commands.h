#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace qora::symbols_tool {

inline constexpr int kExitDone = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;

struct UploadOptions {
  std::string collector;
  std::optional<std::string> passwordFile;
  std::vector<std::string> paths;
};

// Finds the symbol files of the paths, asks the collector with HEAD which it lacks and PUTs those.
// kExitDone when every file is in the store, kExitFailed when any is not (each named, with why).
int RunUpload(const UploadOptions& options, std::ostream& out, std::ostream& err);

// Prints each file's kind and ids; kExitFailed when any is not a symbol file.
int RunId(const std::vector<std::string>& files, std::ostream& out, std::ostream& err);

}  // namespace qora::symbols_tool
