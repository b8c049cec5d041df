#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace qora::manifest {

// One regular file below the tree's root.
struct TreeFile {
  std::vector<std::string> parts;  // the names from the root down, as bytes
  std::string manifestPath;        // the parts joined by backslashes: the path as a manifest lists it
  std::filesystem::path diskPath;
  std::uint64_t size = 0;
};

// A path that keeps the tree out of a manifest, and why.
struct Refusal {
  std::string path;
  std::string reason;
};

struct TreeScan {
  std::vector<TreeFile> files;      // sorted by manifestPath
  std::vector<Refusal> refusals;    // things that cannot be listed at all
};

// Walks the tree below root. Symbolic links are followed, so a link is listed under its own name with
// the content of its target, as a copy of the tree would hold it; a link whose target is missing, or
// that leads back into a folder above it, is refused. Anything that is neither a regular file nor a
// folder (a pipe, a socket, a device) is refused. The file at `manifest` is passed over.
TreeScan ScanTree(const std::filesystem::path& root, const std::filesystem::path& manifest);

}  // namespace qora::manifest
