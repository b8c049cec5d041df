#include "symbolize/module_folders.h"

#include <fcntl.h>
#include <unistd.h>

#include <system_error>
#include <utility>
#include <vector>

#include "common/symbols/pe_reader.h"
#include "common/symbols/store_path.h"
#include "common/symbols/symbol_ids.h"
#include "host/scoped_fd.h"
#include "symbols/file_bytes.h"

namespace qora::collector {

namespace fs = std::filesystem;

namespace {

bool SameLetters(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

std::optional<fs::path> StoredFile(const fs::path& root, const std::string& name, const std::string& id) {
  const auto place = symbols::MakeStorePath(name, id);
  if (!place) return std::nullopt;
  const fs::path file = root / place->Relative();
  std::error_code error;
  if (!fs::is_regular_file(file, error)) return std::nullopt;
  return file;
}

std::optional<symbols::PeImage> ReadImage(const fs::path& file) {
  const ScopedFd descriptor(open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (!descriptor.valid()) return std::nullopt;
  const FileBytes bytes(descriptor.get());
  auto reading = symbols::ReadPeImage(bytes);
  return std::move(reading.image);
}

struct Link {
  std::string name;  // as the image spells it: the symbolizer looks for it in that case
  fs::path target;
};

}  // namespace

std::string LastPathPart(const std::string& name) {
  const size_t slash = name.find_last_of("\\/");
  return slash == std::string::npos ? name : name.substr(slash + 1);
}

ModuleFolders::ModuleFolders(fs::path storeRoot, fs::path work, size_t maxFolders)
    : work_(std::move(work)), maxFolders_(maxFolders) {
  std::error_code error;
  storeRoot_ = fs::absolute(storeRoot, error);
}

bool ModuleFolders::TakeCleared() { return std::exchange(cleared_, false); }

ModuleFolders::Prepared ModuleFolders::Prepare(const SymbolQuery& query) {
  Prepared prepared;
  const std::string name = LastPathPart(query.moduleName);
  const auto place = symbols::MakeStorePath(name, query.codeId);
  if (!place || place->form != symbols::SymbolIdForm::kCodeId) {
    prepared.lookup = Lookup::kUnusable;
    return prepared;
  }
  prepared.key = place->name + "/" + place->id;
  const auto imageFile = StoredFile(storeRoot_, name, place->id);
  if (!imageFile) return prepared;
  const auto image = ReadImage(*imageFile);
  if (!image) {
    prepared.lookup = Lookup::kUnusable;
    return prepared;
  }

  std::vector<Link> links;
  std::string flags;
  bool lacksDebugFile = false;
  if (image->codeView && !image->codeView->pdbName.empty()) {
    const std::string pdbName = LastPathPart(image->codeView->pdbName);
    const std::string debugId = symbols::DebugId(image->codeView->guid, image->codeView->age);
    if (!query.debugId.empty() && !SameLetters(query.debugId, debugId)) {
      prepared.lookup = Lookup::kUnusable;
      return prepared;
    }
    if (const auto pdb = StoredFile(storeRoot_, pdbName, debugId); pdb && !SameLetters(pdbName, name)) {
      links.push_back({pdbName, *pdb});
      flags += "p";
    } else {
      lacksDebugFile = true;
    }
  }
  if (image->debugLink) {
    const std::string& linkName = image->debugLink->fileName;
    if (const auto debug = StoredFile(storeRoot_, linkName, place->id); debug && !SameLetters(linkName, name)) {
      links.push_back({linkName, *debug});
      flags += "d";
    } else if (!image->hasDwarf) {
      lacksDebugFile = true;
    }
  }
  // An image without a debug link names no debug file; one that only the build id pairs with it is
  // filed as "<image name>.debug" under the build id, which the dump's module carries as its debug id.
  // The symbolizer follows no build id in a PE, so it is given that debug file in the image's place:
  // objcopy --only-keep-debug keeps the image's section addresses, its image base and its symbols.
  std::optional<fs::path> debugInPlace;
  const std::optional<std::string> buildId = image->BuildId();
  if (buildId && !image->debugLink && !image->hasDwarf) {
    if (!query.debugId.empty() && !SameLetters(query.debugId, *buildId)) {
      prepared.lookup = Lookup::kUnusable;
      return prepared;
    }
    debugInPlace = StoredFile(storeRoot_, name + ".debug", *buildId);
    if (debugInPlace) {
      flags += "b";
    } else {
      lacksDebugFile = true;
    }
  }
  if (lacksDebugFile && links.empty() && !debugInPlace) return prepared;

  // Names of the store's characters only, so the folder's name is one safe path part.
  const std::string folderName = place->name + "~" + place->id + "~" + flags;
  if (const auto made = made_.find(folderName); made != made_.end()) {
    prepared.lookup = Lookup::kReady;
    prepared.image = made->second;
    return prepared;
  }
  std::error_code error;
  if (made_.size() >= maxFolders_) {
    for (const auto& entry : made_) fs::remove_all(work_ / entry.first, error);
    made_.clear();
    cleared_ = true;
  }
  const fs::path folder = work_ / folderName;
  fs::remove_all(folder, error);
  if (!fs::create_directory(folder, error)) {
    prepared.lookup = Lookup::kUnusable;
    return prepared;
  }
  links.insert(links.begin(), Link{place->name, debugInPlace.value_or(*imageFile)});
  for (const Link& link : links) {
    fs::create_symlink(link.target, folder / link.name, error);
    if (error) {
      fs::remove_all(folder, error);
      prepared.lookup = Lookup::kUnusable;
      return prepared;
    }
  }
  made_.emplace(folderName, folder / place->name);
  prepared.lookup = Lookup::kReady;
  prepared.image = folder / place->name;
  return prepared;
}

}  // namespace qora::collector
