#include "common/symbols/store_path.h"

#include "common/symbols/symbol_ids.h"

namespace qora::symbols {

namespace {

bool IsNameCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
         c == '-' || c == '+';
}

std::string LowerCase(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

}  // namespace

bool IsSymbolFileName(std::string_view name) {
  if (name.empty() || name.size() > kMaxSymbolNameBytes || name[0] == '.') return false;
  if (name.find("..") != std::string_view::npos) return false;
  for (char c : name) {
    if (!IsNameCharacter(c)) return false;
  }
  return true;
}

std::optional<StorePath> MakeStorePath(std::string_view name, std::string_view id) {
  if (!IsSymbolFileName(name)) return std::nullopt;
  StorePath path;
  path.name = LowerCase(name);
  if (const auto code = ParseCodeId(id)) {
    path.id = CodeId(code->timeDateStamp, code->sizeOfImage);
    path.form = SymbolIdForm::kCodeId;
  } else if (const auto debug = ParseDebugId(id)) {
    path.id = DebugId(debug->guid, debug->age);
    path.form = SymbolIdForm::kDebugId;
  } else {
    return std::nullopt;
  }
  return path;
}

std::optional<StorePath> ParseStorePath(std::string_view relative) {
  const size_t first = relative.find('/');
  if (first == std::string_view::npos) return std::nullopt;
  const size_t second = relative.find('/', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  const std::string_view name = relative.substr(0, first);
  const std::string_view id = relative.substr(first + 1, second - first - 1);
  const std::string_view again = relative.substr(second + 1);
  // The same name twice, as symbol servers lay it out; in any case, as the store matches names.
  if (LowerCase(name) != LowerCase(again)) return std::nullopt;
  return MakeStorePath(name, id);
}

}  // namespace qora::symbols
