#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace qora::symbols {

// The two kinds of id in the store's layout, told apart by their length: a code id (8 + 1..8 hex
// digits) files a PE image, or a DWARF debug file by its image's code id; a debug id (32 + 1..8) files
// a PDB, or a DWARF debug file by the build id it shares with its image.
enum class SymbolIdForm { kCodeId, kDebugId };

inline constexpr size_t kMaxSymbolNameBytes = 200;

// One place in the store, `<file name>/<id>/<file name>`, canonical: names in lower case and ids in the
// case the collector reads from minidumps (see common/symbols/symbol_ids.h). Debuggers ask for names
// and ids in whatever case the binary gives them, and Windows matches both without regard to case, so
// the store does too.
struct StorePath {
  std::string name;
  std::string id;
  SymbolIdForm form = SymbolIdForm::kCodeId;

  std::string Relative() const { return name + "/" + id + "/" + name; }
  friend bool operator==(const StorePath& a, const StorePath& b) { return a.name == b.name && a.id == b.id; }
};

// A file name the store takes: 1 to kMaxSymbolNameBytes of letters, digits, '.', '_', '-' and '+', not
// starting with a dot (which keeps "..", hidden and temporary names out) and without "..".
bool IsSymbolFileName(std::string_view name);

// The part of a request's path after "/symbols/", as it came (not percent-decoded: '%' is not a name
// character). Nothing when it is not exactly name, id, the same name, within the rules above.
std::optional<StorePath> ParseStorePath(std::string_view relative);
std::optional<StorePath> MakeStorePath(std::string_view name, std::string_view id);

}  // namespace qora::symbols
