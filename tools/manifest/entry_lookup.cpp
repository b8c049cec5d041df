#include "entry_lookup.h"

#include <system_error>

#include "path_bytes.h"
#include "windows_names.h"

namespace qora::manifest {
namespace fs = std::filesystem;
namespace {

EntryTarget Bad(const std::string& detail) { return {TargetKind::BadName, {}, detail}; }

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// The path's names after Windows' own reading of them, or a reason to fail it.
bool NormalNames(const std::string& path, std::vector<std::string>& names, std::string& problem) {
  const int byte = FirstNonPrintableByte(path);
  if (byte >= 0) {
    problem = "holds a byte outside printable ASCII, which each user's code page may read differently";
    return false;
  }
  for (char forbidden : std::string("<>:\"|?*")) {
    if (path.find(forbidden) != std::string::npos) {
      problem = std::string("holds the character ") + forbidden +
                (forbidden == ':' ? ", which names a drive or a stream, not a file of the install"
                                  : ", which Windows forbids in names");
      return false;
    }
  }
  if (IsSeparator(path.front())) {
    problem = "starts at the root of a drive, outside the install";
    return false;
  }
  if (IsSeparator(path.back())) {
    problem = "ends in a separator, so it names a folder";
    return false;
  }
  std::vector<std::string> parts;
  std::string part;
  for (char c : path + "\\") {
    if (!IsSeparator(c)) {
      part += c;
    } else if (!part.empty()) {
      parts.push_back(part);
      part.clear();
    }
  }
  for (std::size_t i = 0; i < parts.size(); ++i) {
    std::string name = parts[i];
    const bool last = i + 1 == parts.size();
    if (name == ".") continue;
    if (name == "..") {
      if (names.empty()) {
        problem = "leads out of the manifest's folder";
        return false;
      }
      names.pop_back();
      continue;
    }
    if (last) {
      while (!name.empty() && (name.back() == '.' || name.back() == ' ')) name.pop_back();
      if (name.empty()) {
        problem = "has a last name of only dots and spaces";
        return false;
      }
    } else if (name.back() == '.' || name.back() == ' ') {
      problem = "has a folder name ending in a space or a dot, which Windows may read as another folder";
      return false;
    }
    if (IsReservedDeviceName(name)) {
      problem = "names the device " + name + ", not a file";
      return false;
    }
    names.push_back(name);
  }
  if (names.empty()) {
    problem = "names the manifest's folder itself";
    return false;
  }
  return true;
}

}  // namespace

const std::map<std::string, std::vector<std::string>>& EntryLookup::Listing(const fs::path& folder) {
  auto found = listings_.find(folder);
  if (found != listings_.end()) return found->second;
  std::map<std::string, std::vector<std::string>>& listing = listings_[folder];
  std::error_code error;
  for (fs::directory_iterator it(folder, error); !error && it != fs::directory_iterator(); it.increment(error)) {
    const std::string name = NameBytes(it->path().filename());
    listing[FoldCase(name)].push_back(name);
  }
  return listing;
}

EntryTarget EntryLookup::Find(const std::string& manifestPath) {
  std::vector<std::string> names;
  std::string problem;
  if (!NormalNames(manifestPath, names, problem)) return Bad(problem);
#if defined(_WIN32)
  // The system opens the name as the agent does: same rules, same letter-case blindness.
  const fs::path path = root_ / PathFromBytes(manifestPath);
  std::error_code error;
  if (fs::is_directory(path, error)) return {TargetKind::NotAFile, {}, "is a folder"};
  return {TargetKind::File, path, ""};
#else
  fs::path at = root_;
  for (std::size_t i = 0; i < names.size(); ++i) {
    const auto& listing = Listing(at);
    const auto spellings = listing.find(FoldCase(names[i]));
    if (spellings == listing.end()) return {TargetKind::Missing, {}, "no such file"};
    if (spellings->second.size() > 1) {
      return Bad("matches " + std::to_string(spellings->second.size()) +
                 " names that differ only in letter case, of which a Windows copy could hold only one");
    }
    at /= PathFromBytes(spellings->second.front());
    std::error_code error;
    const fs::file_status status = fs::status(at, error);
    const bool last = i + 1 == names.size();
    if (status.type() == fs::file_type::not_found) return {TargetKind::Missing, {}, "is a symbolic link to nothing"};
    if (!last && status.type() != fs::file_type::directory) return {TargetKind::Missing, {}, "no such folder"};
    if (last && status.type() == fs::file_type::directory) return {TargetKind::NotAFile, {}, "is a folder"};
    if (last && status.type() != fs::file_type::regular) {
      return {TargetKind::NotAFile, {}, "is not a regular file"};
    }
  }
  return {TargetKind::File, at, ""};
#endif
}

}  // namespace qora::manifest
