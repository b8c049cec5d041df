#include "symbols/symbol_id_check.h"

#include "common/symbols/pdb_reader.h"
#include "common/symbols/pe_reader.h"
#include "common/symbols/symbol_ids.h"

namespace qora::collector {

namespace {

const char* CheckCodeId(const symbols::PeImage& image, const symbols::CodeIdParts& id) {
  // A separate DWARF file is filed under its image's code id, but its own time stamp is not the image's:
  // objcopy stamps every PE it writes with the time it ran (or SOURCE_DATE_EPOCH), so the two agree only
  // when the debug file and the stripped image were written within the same second. Its sections must
  // fit the image; the symbolizer holds it to the image's debug link, its CRC-32, before reading it.
  if (image.debugOnly && image.mappedEnd <= id.sizeOfImage) return nullptr;
  if (image.timeDateStamp != id.timeDateStamp) return "the PE time stamp does not match the code id";
  if (image.sizeOfImage == id.sizeOfImage) return nullptr;
  return "the PE image size does not match the code id";
}

const char* CheckDebugId(const symbols::ByteSource& bytes, const symbols::DebugIdParts& id) {
  char head[symbols::kPdbMagicBytes];
  if (bytes.Read(0, head, sizeof head) && symbols::HasPdbMagic(head, sizeof head)) {
    const symbols::PdbReading pdb = symbols::ReadPdbIdentity(bytes);
    if (!pdb.identity) return pdb.error;
    if (pdb.identity->guid != id.guid || pdb.identity->age != id.age) {
      return "the PDB's GUID and age do not match the debug id";
    }
    return nullptr;
  }
  const symbols::PeReading pe = symbols::ReadPeImage(bytes);
  if (!pe.image) return pe.error;
  if (!pe.image->debugOnly) return "a PE image is filed under its code id, not a debug id";
  const auto& record = pe.image->codeView;
  if (!record) return "the DWARF debug file has no CodeView record to match a debug id";
  if (record->guid != id.guid || record->age != id.age) {
    return "the debug file's CodeView GUID and age do not match the debug id";
  }
  return nullptr;
}

}  // namespace

const char* CheckSymbolFile(const symbols::ByteSource& bytes, const StorePath& path) {
  if (path.form == SymbolIdForm::kDebugId) {
    const auto id = symbols::ParseDebugId(path.id);
    if (!id) return "not a debug id";
    return CheckDebugId(bytes, *id);
  }
  const auto id = symbols::ParseCodeId(path.id);
  if (!id) return "not a code id";
  const symbols::PeReading pe = symbols::ReadPeImage(bytes);
  if (!pe.image) return pe.error;
  return CheckCodeId(*pe.image, *id);
}

bool StartsLikeSymbolFile(const void* head, size_t length, SymbolIdForm form) {
  const auto* bytes = static_cast<const unsigned char*>(head);
  if (length >= 2 && bytes[0] == 'M' && bytes[1] == 'Z') return true;
  return form == SymbolIdForm::kDebugId && symbols::HasPdbMagic(head, length);
}

}  // namespace qora::collector
