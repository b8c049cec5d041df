#include "upload_plan.h"

#include <algorithm>
#include <cstdio>
#include <deque>
#include <map>
#include <optional>
#include <set>

#include "common/symbols/store_path.h"
#include "file_source.h"

namespace qora::symbols_tool {

namespace fs = std::filesystem;
using symbols::SymbolFileKind;

namespace {

std::string Lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// The last part of a path as a Windows linker wrote it, with either separator.
std::string BaseName(const std::string& path) {
  const size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string Hex8(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "%08X", static_cast<unsigned>(value));
  return text;
}

// The build id of an image or of a DWARF debug file (PeImage::BuildId).
std::optional<std::string> BuildId(const ScannedFile& file) {
  if (!file.symbols || !file.symbols->pe) return std::nullopt;
  return file.symbols->pe->BuildId();
}

// Where a debug file of that build id lies in a .build-id folder, as GNU debuggers look for it: the
// GUID's 32 hex digits (the debug id without its age) in lower case, the first two as a folder.
fs::path BuildIdPath(const std::string& buildId) {
  const std::string hex = Lower(buildId.substr(0, 32));
  return fs::path(".build-id") / hex.substr(0, 2) / (hex.substr(2) + ".debug");
}

class Planner {
 public:
  explicit Planner(const Scan& scan) : files_(scan.files) {
    for (size_t i = 0; i < files_.size(); ++i) {
      byName_[Lower(files_[i].path.filename().string())].push_back(i);
      const std::optional<std::string> buildId = BuildId(files_[i]);
      if (buildId && files_[i].symbols->kind == SymbolFileKind::kDwarfDebugFile) byBuildId_[*buildId].push_back(i);
    }
    for (const std::string& problem : scan.problems) plan_.failures.push_back(problem);
  }

  UploadPlan Plan() {
    for (size_t i = 0; i < files_.size(); ++i) {
      if (files_[i].symbols && files_[i].symbols->kind == SymbolFileKind::kPeImage) PlanImage(i);
    }
    for (size_t i = 0; i < files_.size(); ++i) {
      const ScannedFile& file = files_[i];
      if (!file.symbols) {
        if (file.named) Fail(file.path, "not a PE image, PDB or DWARF debug file (" + file.whyNot + ")");
      } else if (claimed_.count(file.path) == 0 && file.symbols->kind == SymbolFileKind::kPdb) {
        Add(file.path, file.path.filename().string(), file.symbols->pdb->DebugId(), file.size);
      } else if (claimed_.count(file.path) == 0 && file.symbols->kind == SymbolFileKind::kDwarfDebugFile) {
        const std::optional<std::string> buildId = BuildId(file);
        Fail(file.path, buildId ? "a DWARF debug file goes with its image, and no image given names it by its debug "
                                  "link or has its build id " + *buildId
                                : "a DWARF debug file goes with its image, and no image given names it by its debug "
                                  "link (it has no build id)");
      }
    }
    return std::move(plan_);
  }

 private:
  void PlanImage(size_t index) {
    const ScannedFile& image = files_[index];
    const symbols::PeImage& pe = *image.symbols->pe;
    Add(image.path, image.path.filename().string(), pe.CodeId(), image.size);
    if (pe.codeView && !pe.codeView->pdbName.empty()) {
      const std::string name = BaseName(pe.codeView->pdbName);
      const std::string id = symbols::DebugId(pe.codeView->guid, pe.codeView->age);
      std::vector<const ScannedFile*> candidates = Named(image, name);
      if (candidates.empty()) candidates = OnDisk(image.path.parent_path() / name);
      Pair(image, candidates, "its PDB " + name + " is neither beside it nor among the files given",
           [&](const ScannedFile& candidate) -> std::string {
             if (!candidate.symbols || candidate.symbols->kind != SymbolFileKind::kPdb) return "not a PDB";
             const std::string has = candidate.symbols->pdb->DebugId();
             return has == id ? "" : "its debug id is " + has + ", the image's CodeView record asks for " + id;
           },
           name, id);
    }
    const std::optional<std::string> buildId = BuildId(image);
    if (pe.debugLink) {
      // The file the link names, or one of the image's build id under another name; either must have the
      // CRC-32 the link asks for, since the symbolizer checks it. Filed under the link's name.
      const std::string& name = pe.debugLink->fileName;
      const uint32_t crc = pe.debugLink->crc32;
      std::vector<const ScannedFile*> candidates = Named(image, name);
      for (const ScannedFile* sharing : WithBuildId(image, buildId)) {
        if (std::find(candidates.begin(), candidates.end(), sharing) == candidates.end()) candidates.push_back(sharing);
      }
      if (candidates.empty()) candidates = OnDisk(image.path.parent_path() / name);
      if (candidates.empty() && buildId) candidates = OnDisk(image.path.parent_path() / BuildIdPath(*buildId));
      Pair(image, candidates, "its debug file " + name + " is neither beside it nor among the files given",
           [&](const ScannedFile& candidate) -> std::string {
             const std::optional<std::string> has = BuildId(candidate);
             if (buildId && has && *has != *buildId) return "its build id is " + *has + ", the image's is " + *buildId;
             const auto sum = FileCrc32(candidate.path);
             if (!sum) return "cannot be read";
             return *sum == crc ? "" : "its CRC-32 is " + Hex8(*sum) + ", the image's debug link asks for " + Hex8(crc);
           },
           name, pe.CodeId());
      // Other copies of the image's debug file (its build id) are this build's too, not files alone.
      for (const ScannedFile* sharing : WithBuildId(image, buildId)) claimed_.insert(sharing->path);
    } else if (buildId) {
      // Nothing names the debug file: the build id pairs them, and files it under the image's name and
      // that id, both of which a minidump's module carries. An image without one found may well hold
      // its DWARF inside, or have none: no failure.
      std::vector<const ScannedFile*> candidates = WithBuildId(image, buildId);
      if (candidates.empty()) candidates = OnDisk(image.path.parent_path() / BuildIdPath(*buildId));
      if (candidates.empty()) return;
      for (const ScannedFile* candidate : candidates) claimed_.insert(candidate->path);
      Add(candidates.front()->path, image.path.filename().string() + ".debug", *buildId, candidates.front()->size);
    }
  }

  // The files given of that name, those beside the image first.
  std::vector<const ScannedFile*> Named(const ScannedFile& image, const std::string& name) const {
    std::vector<const ScannedFile*> found;
    if (const auto named = byName_.find(Lower(name)); named != byName_.end()) {
      for (size_t i : named->second) found.push_back(&files_[i]);
    }
    return BesideFirst(image, std::move(found));
  }

  // The DWARF debug files given that carry the image's build id, those beside the image first.
  std::vector<const ScannedFile*> WithBuildId(const ScannedFile& image, const std::optional<std::string>& buildId) const {
    std::vector<const ScannedFile*> found;
    if (!buildId) return found;
    if (const auto sharing = byBuildId_.find(*buildId); sharing != byBuildId_.end()) {
      for (size_t i : sharing->second) found.push_back(&files_[i]);
    }
    return BesideFirst(image, std::move(found));
  }

  static std::vector<const ScannedFile*> BesideFirst(const ScannedFile& image, std::vector<const ScannedFile*> files) {
    std::stable_sort(files.begin(), files.end(), [&](const ScannedFile* a, const ScannedFile* b) {
      return (a->path.parent_path() == image.path.parent_path()) > (b->path.parent_path() == image.path.parent_path());
    });
    return files;
  }

  // A file on disk that was not among those given, read when it is there.
  std::vector<const ScannedFile*> OnDisk(const fs::path& path) {
    std::error_code error;
    if (!fs::is_regular_file(path, error)) return {};
    read_.push_back(ScanPaths({path}).files.at(0));
    return {&read_.back()};
  }

  // Files the image `name`s, or whose build id it shares: the first that `check` passes is filed at
  // `name`/`id`. When none does, each belongs to another build: not this image's, and not to be filed alone.
  template <typename Check>
  void Pair(const ScannedFile& image, const std::vector<const ScannedFile*>& candidates, const std::string& missing,
            Check check, const std::string& name, const std::string& id) {
    if (candidates.empty()) {
      Fail(image.path, missing);
      return;
    }
    std::string whyNotFirst;
    for (const ScannedFile* candidate : candidates) {
      const std::string why = check(*candidate);
      if (why.empty()) {
        claimed_.insert(candidate->path);
        Add(candidate->path, name, id, candidate->size);
        return;
      }
      if (whyNotFirst.empty()) whyNotFirst = why;
    }
    for (const ScannedFile* candidate : candidates) claimed_.insert(candidate->path);
    Fail(candidates.front()->path, "does not belong to " + image.path.string() + ": " + whyNotFirst);
  }

  void Add(const fs::path& path, const std::string& name, const std::string& id, uint64_t size) {
    if (!symbols::IsSymbolFileName(name)) {
      Fail(path, "the name " + name + " is outside the store's layout (letters, digits, '.', '_', '-', '+')");
      return;
    }
    PlannedUpload upload{path, name, id, size};
    if (!planned_.insert(Lower(upload.Place())).second) return;
    plan_.uploads.push_back(std::move(upload));
  }

  void Fail(const fs::path& path, const std::string& why) { plan_.failures.push_back(path.string() + ": " + why); }

  const std::vector<ScannedFile>& files_;
  std::map<std::string, std::vector<size_t>> byName_;
  std::map<std::string, std::vector<size_t>> byBuildId_;
  std::deque<ScannedFile> read_;  // files read from beside an image; a deque keeps each one in place
  std::set<fs::path> claimed_;
  std::set<std::string> planned_;
  UploadPlan plan_;
};

}  // namespace

UploadPlan PlanUploads(const Scan& scan) { return Planner(scan).Plan(); }

}  // namespace qora::symbols_tool
