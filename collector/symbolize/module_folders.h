#pragma once

#include <cstddef>
#include <filesystem>
#include <map>
#include <string>

#include "symbolize/symbol_query.h"

namespace qora::collector {

// Lays out, for each module, a folder in which the symbolizer finds an image and its debug files as a
// build left them: the image, and beside it symbolic links named as the image's CodeView record names
// its PDB and as its debug link names its DWARF file, pointing into the symbol store
// (`<root>/<name>/<id>/<name>`). llvm-symbolizer looks for both beside the image, by those names, and
// checks a debug file's CRC-32 against the link; nothing is copied. A stripped image that only a build
// id pairs with its debug file (no debug link) gets that debug file, filed under the build id, in its
// place.
//
// A folder's name says which debug files it has, so that once a missing file reaches the store the
// module gets a new path, and the symbolizer, which keeps each path's answer (also "no debug file"),
// reads it afresh.
class ModuleFolders {
 public:
  enum class Lookup {
    kReady,          // image is the path to give the symbolizer
    kNoSymbols,      // the store lacks the image, or the debug file it names
    kUnusable,       // the stored image cannot be read, or names another PDB than the dump's module
  };
  struct Prepared {
    Lookup lookup = Lookup::kNoSymbols;
    std::filesystem::path image;
    std::string key;  // the module's name and code id, to tell modules apart
  };

  // `work` is an empty folder of the caller's own; at most `maxFolders` are kept in it, then all are
  // removed and made again as asked for.
  ModuleFolders(std::filesystem::path storeRoot, std::filesystem::path work, size_t maxFolders);

  Prepared Prepare(const SymbolQuery& query);

  // Whether Prepare removed every folder since the last call: paths the symbolizer has kept are gone.
  bool TakeCleared();

 private:
  std::filesystem::path storeRoot_;
  std::filesystem::path work_;
  size_t maxFolders_;
  std::map<std::string, std::filesystem::path> made_;  // folder name -> image link
  bool cleared_ = false;
};

// The last part of a file name that may be a Windows path ("C:\app\Sample.exe" gives "Sample.exe").
std::string LastPathPart(const std::string& name);

}  // namespace qora::collector
