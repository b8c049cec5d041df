#include "symbol_scan.h"

#include <algorithm>
#include <cstdio>

#include "file_source.h"

namespace qora::symbols_tool {

namespace fs = std::filesystem;

namespace {

ScannedFile Read(const fs::path& path, bool named) {
  ScannedFile scanned;
  scanned.path = path;
  scanned.named = named;
  const FileSource source(path);
  if (!source.Opened()) {
    scanned.whyNot = "cannot be read";
    return scanned;
  }
  scanned.size = source.Size();
  symbols::SymbolFileReading reading = symbols::IdentifySymbolFile(source);
  scanned.symbols = std::move(reading.file);
  scanned.whyNot = std::move(reading.error);
  return scanned;
}

std::string Hex8(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "%08X", static_cast<unsigned>(value));
  return text;
}

}  // namespace

Scan ScanPaths(const std::vector<fs::path>& paths) {
  Scan scan;
  for (const fs::path& path : paths) {
    std::error_code error;
    if (fs::is_directory(path, error)) {
      std::vector<fs::path> found;
      fs::recursive_directory_iterator walk(path, fs::directory_options::skip_permission_denied, error);
      for (; !error && walk != fs::recursive_directory_iterator(); walk.increment(error)) {
        if (walk->is_regular_file(error) && !walk->is_symlink(error)) found.push_back(walk->path());
      }
      if (error) scan.problems.push_back(path.string() + ": " + error.message());
      std::sort(found.begin(), found.end());
      for (const fs::path& file : found) scan.files.push_back(Read(file, false));
    } else if (fs::is_regular_file(path, error)) {
      scan.files.push_back(Read(path, true));
    } else {
      scan.problems.push_back(path.string() + ": no such file or folder");
    }
  }
  return scan;
}

std::string DescribeSymbolFile(const symbols::SymbolFile& file) {
  std::string text = symbols::SymbolFileKindName(file.kind);
  if (file.pdb) {
    text += " debug-id=" + file.pdb->DebugId();
    return text;
  }
  const symbols::PeImage& pe = *file.pe;
  if (file.kind == symbols::SymbolFileKind::kPeImage) {
    text += " code-id=" + pe.CodeId();
  } else {
    // The stripped image's size is not in its debug file: the image's code id files it.
    text += " time-stamp=" + Hex8(pe.timeDateStamp);
  }
  if (pe.codeView) {
    text += " debug-id=" + symbols::DebugId(pe.codeView->guid, pe.codeView->age);
    if (!pe.codeView->pdbName.empty()) text += " pdb=" + pe.codeView->pdbName;
  }
  if (pe.debugLink) text += " debug-link=" + pe.debugLink->fileName + " debug-link-crc32=" + Hex8(pe.debugLink->crc32);
  if (pe.hasDwarf) text += " dwarf";
  return text;
}

}  // namespace qora::symbols_tool
