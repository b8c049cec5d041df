#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/symbols/symbol_file.h"

namespace qora::symbols_tool {

// A file the tool was given, or found in a folder it was given, and what it is.
struct ScannedFile {
  std::filesystem::path path;
  uint64_t size = 0;
  bool named = false;  // given by name, not found in a folder
  std::optional<symbols::SymbolFile> symbols;  // nothing when it is not a symbol file
  std::string whyNot;
};

struct Scan {
  std::vector<ScannedFile> files;
  std::vector<std::string> problems;  // "PATH: why", for paths that could not be read
};

// The files of each path: a file itself, a folder's regular files at any depth (in name order, links
// followed only when given by name), each read for its kind and ids.
Scan ScanPaths(const std::vector<std::filesystem::path>& paths);

// What one file is, for people: its kind and every id it carries.
std::string DescribeSymbolFile(const symbols::SymbolFile& file);

}  // namespace qora::symbols_tool
