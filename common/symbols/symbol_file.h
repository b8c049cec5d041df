#pragma once

#include <optional>
#include <string>

#include "common/symbols/byte_source.h"
#include "common/symbols/pdb_reader.h"
#include "common/symbols/pe_reader.h"

namespace qora::symbols {

enum class SymbolFileKind {
  kPeImage,         // an exe or dll, possibly with its DWARF inside: filed under its code id
  kPdb,             // filed under its debug id
  kDwarfDebugFile,  // objcopy --only-keep-debug's PE of DWARF, named by an image's debug link
};

const char* SymbolFileKindName(SymbolFileKind kind);

struct SymbolFile {
  SymbolFileKind kind = SymbolFileKind::kPeImage;
  std::optional<PeImage> pe;
  std::optional<PdbIdentity> pdb;

  // The id the store files it under, when the file alone tells: a DWARF debug file's own CodeView
  // record (the linker's --build-id, which the debug file keeps) gives its debug id; without one the
  // image that links it gives the code id, so nothing here.
  std::optional<std::string> StoreId() const;
};

struct SymbolFileReading {
  std::optional<SymbolFile> file;
  std::string error;  // why not a symbol file, for people
};

SymbolFileReading IdentifySymbolFile(const ByteSource& bytes);

}  // namespace qora::symbols
