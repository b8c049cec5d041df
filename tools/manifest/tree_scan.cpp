#include "tree_scan.h"

#include <algorithm>
#include <set>
#include <system_error>

#include "path_bytes.h"

namespace qora::manifest {
namespace fs = std::filesystem;
namespace {

std::string JoinParts(const std::vector<std::string>& parts) {
  std::string joined;
  for (const std::string& part : parts) {
    if (!joined.empty()) joined += '\\';
    joined += part;
  }
  return joined;
}

std::string KindName(fs::file_type type) {
  switch (type) {
    case fs::file_type::fifo: return "a named pipe";
    case fs::file_type::socket: return "a socket";
    case fs::file_type::block: return "a block device";
    case fs::file_type::character: return "a character device";
    default: return "neither a file nor a folder";
  }
}

class Walker {
 public:
  Walker(TreeScan& scan, fs::path manifest) : scan_(scan), manifest_(std::move(manifest)) {}

  void Walk(const fs::path& dir, std::vector<std::string>& parts) {
    std::error_code error;
    const fs::path identity = fs::canonical(dir, error);
    if (!error && !above_.insert(identity.native()).second) {
      Refuse(parts, "is a symbolic link that leads back into a folder above it, so the tree never ends");
      return;
    }
    std::vector<fs::directory_entry> entries;
    fs::directory_iterator it(dir, error);
    for (; !error && it != fs::directory_iterator(); it.increment(error)) entries.push_back(*it);
    if (error) {
      Refuse(parts, "cannot be read as a folder: " + error.message());
    } else {
      for (const fs::directory_entry& entry : entries) Visit(entry, parts);
    }
    if (!identity.empty()) above_.erase(identity.native());
  }

 private:
  void Visit(const fs::directory_entry& entry, std::vector<std::string>& parts) {
    parts.push_back(NameBytes(entry.path().filename()));
    std::error_code error;
    const fs::file_status status = entry.status(error);  // follows symbolic links
    if (error || status.type() == fs::file_type::not_found) {
      if (entry.is_symlink(error)) {
        Refuse(parts, "is a symbolic link whose target does not exist");
      } else {
        Refuse(parts, "cannot be examined: " + error.message());
      }
    } else if (status.type() == fs::file_type::directory) {
      Walk(entry.path(), parts);
    } else if (status.type() == fs::file_type::regular) {
      if (!IsManifest(entry.path())) {
        TreeFile file;
        file.parts = parts;
        file.manifestPath = JoinParts(parts);
        file.diskPath = entry.path();
        file.size = entry.file_size(error);
        scan_.files.push_back(std::move(file));
      }
    } else {
      Refuse(parts, "is " + KindName(status.type()) + ", which an install cannot hold");
    }
    parts.pop_back();
  }

  bool IsManifest(const fs::path& path) const {
    std::error_code error;
    return fs::equivalent(path, manifest_, error);
  }

  void Refuse(const std::vector<std::string>& parts, const std::string& reason) {
    scan_.refusals.push_back({parts.empty() ? "." : JoinParts(parts), reason});
  }

  TreeScan& scan_;
  fs::path manifest_;
  std::set<fs::path::string_type> above_;
};

}  // namespace

TreeScan ScanTree(const fs::path& root, const fs::path& manifest) {
  TreeScan scan;
  std::vector<std::string> parts;
  Walker(scan, manifest).Walk(root, parts);
  std::sort(scan.files.begin(), scan.files.end(),
            [](const TreeFile& a, const TreeFile& b) { return a.manifestPath < b.manifestPath; });
  return scan;
}

}  // namespace qora::manifest
