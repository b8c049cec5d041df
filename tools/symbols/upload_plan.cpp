#include "upload_plan.h"

#include <algorithm>
#include <cstdio>
#include <map>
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

class Planner {
 public:
  explicit Planner(const Scan& scan) : files_(scan.files) {
    for (size_t i = 0; i < files_.size(); ++i) byName_[Lower(files_[i].path.filename().string())].push_back(i);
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
        Fail(file.path, "a DWARF debug file is filed under the code id of the image whose debug link names it: "
                        "give that image too");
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
      FindCompanion(image, name, "PDB", [&](const ScannedFile& candidate) -> std::string {
        if (!candidate.symbols || candidate.symbols->kind != SymbolFileKind::kPdb) return "not a PDB";
        const std::string has = candidate.symbols->pdb->DebugId();
        return has == id ? "" : "its debug id is " + has + ", the image's CodeView record asks for " + id;
      }, id);
    }
    if (pe.debugLink) {
      const uint32_t crc = pe.debugLink->crc32;
      FindCompanion(image, pe.debugLink->fileName, "debug file", [&](const ScannedFile& candidate) -> std::string {
        const auto has = FileCrc32(candidate.path);
        if (!has) return "cannot be read";
        return *has == crc ? "" : "its CRC-32 is " + Hex8(*has) + ", the image's debug link asks for " + Hex8(crc);
      }, pe.CodeId());
    }
  }

  // The file `name` that belongs to an image: among the files given (those beside the image first),
  // else beside the image on disk. Filed under `id` with the name the image gives it.
  template <typename Check>
  void FindCompanion(const ScannedFile& image, const std::string& name, const char* what, Check check,
                     const std::string& id) {
    std::vector<const ScannedFile*> candidates;
    const auto found = byName_.find(Lower(name));
    if (found != byName_.end()) {
      for (size_t i : found->second) candidates.push_back(&files_[i]);
    }
    std::stable_sort(candidates.begin(), candidates.end(), [&](const ScannedFile* a, const ScannedFile* b) {
      return (a->path.parent_path() == image.path.parent_path()) > (b->path.parent_path() == image.path.parent_path());
    });
    ScannedFile beside;
    const fs::path besidePath = image.path.parent_path() / name;
    std::error_code error;
    if (candidates.empty() && fs::is_regular_file(besidePath, error)) {
      beside = ScanPaths({besidePath}).files.at(0);
      candidates.push_back(&beside);
    }
    if (candidates.empty()) {
      Fail(image.path, std::string("its ") + what + " " + name + " is neither beside it nor among the files given");
      return;
    }
    std::string why;
    for (const ScannedFile* candidate : candidates) {
      why = check(*candidate);
      if (why.empty()) {
        claimed_.insert(candidate->path);
        Add(candidate->path, name, id, candidate->size);
        return;
      }
    }
    // A file of that name that belongs to another build: not this image's, and not to be filed alone.
    for (const ScannedFile* candidate : candidates) claimed_.insert(candidate->path);
    Fail(candidates.front()->path, "does not belong to " + image.path.string() + ": " + why);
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
  std::set<fs::path> claimed_;
  std::set<std::string> planned_;
  UploadPlan plan_;
};

}  // namespace

UploadPlan PlanUploads(const Scan& scan) { return Planner(scan).Plan(); }

}  // namespace qora::symbols_tool
