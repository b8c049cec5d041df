#include "tree_rules.h"

#include <map>
#include <set>

#include "common/text/format_decimal.h"
#include "windows_names.h"

namespace qora::manifest {
namespace {

std::string JoinFirst(const std::vector<std::string>& parts, std::size_t count) {
  std::string joined;
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) joined += '\\';
    joined += parts[i];
  }
  return joined;
}

std::string LineTooLong(std::size_t length) {
  return "makes a manifest line of " + std::to_string(length) + " bytes, longer than the " +
         std::to_string(kLongestLine) + " the agent reads";
}

// Siblings whose names differ only in letter case, keyed by the folded path of their folder and name.
class CaseCollisions {
 public:
  void Add(const std::vector<std::string>& parts) {
    for (std::size_t count = 1; count <= parts.size(); ++count) {
      const std::string path = JoinFirst(parts, count);
      spellings_[FoldCase(path)].insert(path);
    }
  }

  // Names each colliding path once, at the shallowest folder where the collision starts.
  void Report(std::vector<Refusal>& refusals) const {
    std::set<std::string> colliding;
    for (const auto& entry : spellings_) {
      if (entry.second.size() > 1) colliding.insert(entry.first);
    }
    for (const auto& entry : spellings_) {
      if (entry.second.size() < 2 || InsideCollision(entry.first, colliding)) continue;
      for (const std::string& path : entry.second) {
        std::string others;
        for (const std::string& other : entry.second) {
          if (other != path) others += (others.empty() ? "" : ", ") + other;
        }
        refusals.push_back({path, "differs only in letter case from " + others +
                                      ", and Windows cannot tell such names apart"});
      }
    }
  }

 private:
  static bool InsideCollision(const std::string& folded, const std::set<std::string>& colliding) {
    for (std::size_t slash = folded.find('\\'); slash != std::string::npos; slash = folded.find('\\', slash + 1)) {
      if (colliding.count(folded.substr(0, slash)) != 0) return true;
    }
    return false;
  }

  std::map<std::string, std::set<std::string>> spellings_;
};

}  // namespace

std::string ManifestLine(std::uint32_t crc, const std::string& manifestPath) {
  qora::DecimalText decimal;
  return std::string(qora::FormatDecimal(crc, decimal)) + " " + manifestPath + "\n";
}

std::vector<Refusal> NameRefusals(const std::vector<TreeFile>& files, const std::vector<std::string>& manifestParts) {
  std::vector<Refusal> refusals;
  std::set<std::string> namedFolders;
  CaseCollisions collisions;
  for (const TreeFile& file : files) {
    collisions.Add(file.parts);
    bool named = false;
    for (std::size_t i = 0; i < file.parts.size() && !named; ++i) {
      const std::string problem = WindowsNameProblem(file.parts[i]);
      if (problem.empty()) continue;
      named = true;
      const bool folder = i + 1 < file.parts.size();
      const std::string path = JoinFirst(file.parts, i + 1);
      if (!folder || namedFolders.insert(path).second) {
        refusals.push_back({Printable(path), (folder ? "is a folder whose name " : "") + problem});
      }
    }
    // The shortest CRC has one digit; whether a path just under the limit fits depends on its CRC.
    if (!named && file.manifestPath.size() + 2 > kLongestLine) {
      refusals.push_back({file.manifestPath, LineTooLong(file.manifestPath.size() + 2) + " even with the shortest CRC"});
    }
  }
  if (!manifestParts.empty()) collisions.Add(manifestParts);
  collisions.Report(refusals);
  if (files.empty()) {
    refusals.push_back({".", "holds no file to list, and the agent fails every check of an empty manifest"});
  }
  return refusals;
}

std::vector<Refusal> LineLengthRefusals(const std::vector<TreeFile>& files, const std::vector<std::uint32_t>& crcs) {
  std::vector<Refusal> refusals;
  for (std::size_t i = 0; i < files.size(); ++i) {
    const std::size_t length = ManifestLine(crcs[i], files[i].manifestPath).size() - 1;
    if (length > kLongestLine) refusals.push_back({files[i].manifestPath, LineTooLong(length)});
  }
  return refusals;
}

}  // namespace qora::manifest
