#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace qora::manifest {

enum class TargetKind { File, Missing, BadName, NotAFile };

struct EntryTarget {
  TargetKind kind = TargetKind::Missing;
  std::filesystem::path diskPath;  // for File
  std::string detail;              // why, for the other kinds
};

// Finds the file that the agent would open for a manifest path, relative to the manifest's folder.
//
// Some names are failed outright, since the agent would fail them or could open something other than
// what this tree holds: bytes outside printable ASCII (read through each user's own code page), the
// characters Windows forbids, a drive, stream or absolute path, ".." above the manifest's folder, a
// folder name ending in a space or a dot, a device name, and a path ending in a separator.
//
// On Windows the rest is left to the system, which opens the name as the agent does. Elsewhere the
// lookup does what Windows would do: both slashes separate, "." and ".." are taken as written, trailing
// dots and spaces of the last name are dropped, and letter case does not count. Where a folder holds
// several names that differ only in letter case, a Windows copy could hold only one of them, so such a
// name is failed as well.
class EntryLookup {
 public:
  explicit EntryLookup(std::filesystem::path root) : root_(std::move(root)) {}
  EntryTarget Find(const std::string& manifestPath);

 private:
  // The names in a folder by their folded spelling.
  const std::map<std::string, std::vector<std::string>>& Listing(const std::filesystem::path& folder);

  std::filesystem::path root_;
  std::map<std::filesystem::path, std::map<std::string, std::vector<std::string>>> listings_;
};

}  // namespace qora::manifest
