#include "common/symbols/symbol_file.h"

namespace qora::symbols {

const char* SymbolFileKindName(SymbolFileKind kind) {
  switch (kind) {
    case SymbolFileKind::kPeImage: return "pe-image";
    case SymbolFileKind::kPdb: return "pdb";
    case SymbolFileKind::kDwarfDebugFile: return "dwarf-debug-file";
  }
  return "unknown";
}

std::optional<std::string> SymbolFile::StoreId() const {
  switch (kind) {
    case SymbolFileKind::kPeImage: return pe->CodeId();
    case SymbolFileKind::kPdb: return pdb->DebugId();
    case SymbolFileKind::kDwarfDebugFile:
      if (pe->codeView) return DebugId(pe->codeView->guid, pe->codeView->age);
      return std::nullopt;
  }
  return std::nullopt;
}

SymbolFileReading IdentifySymbolFile(const ByteSource& bytes) {
  char first[kPdbMagicBytes];
  if (bytes.Read(0, first, sizeof first) && HasPdbMagic(first, sizeof first)) {
    PdbReading pdb = ReadPdbIdentity(bytes);
    if (!pdb.identity) return {std::nullopt, pdb.error};
    SymbolFile file;
    file.kind = SymbolFileKind::kPdb;
    file.pdb = pdb.identity;
    return {file, ""};
  }
  PeReading pe = ReadPeImage(bytes);
  if (!pe.image) return {std::nullopt, pe.error};
  SymbolFile file;
  file.kind = pe.image->debugOnly ? SymbolFileKind::kDwarfDebugFile : SymbolFileKind::kPeImage;
  file.pe = std::move(pe.image);
  return {std::move(file), ""};
}

}  // namespace qora::symbols
