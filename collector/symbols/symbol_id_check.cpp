#include "symbols/symbol_id_check.h"

#include "common/symbols/pdb_reader.h"
#include "common/symbols/pe_reader.h"
#include "common/symbols/symbol_ids.h"

namespace qora::collector {

namespace {

bool SameBuildId(const symbols::PeImage& image, const symbols::PeImage& debugFile) {
  if (!image.codeView || !debugFile.codeView) return true;  // only one has a build id: nothing to compare
  return image.codeView->guid == debugFile.codeView->guid && image.codeView->age == debugFile.codeView->age;
}

// A debug file of another time stamp than its code id's belongs there only when an image stored under
// that code id links it: by its debug link's name, which is the file's place, and its CRC-32.
const char* CheckLinkedByImage(const symbols::PeImage& debugFile, const StorePath& path,
                               const DebugLinkWitness& witness) {
  std::vector<symbols::PeImage> images;
  if (witness.imagesUnderId) images = witness.imagesUnderId();
  bool named = false;
  for (const symbols::PeImage& image : images) {
    if (image.debugOnly || !image.debugLink || image.machine != debugFile.machine) continue;
    const auto linked = symbols::MakeStorePath(image.debugLink->fileName, path.id);
    if (!linked || linked->name != path.name) continue;
    named = true;
    if (image.debugLink->crc32 == witness.crc32 && SameBuildId(image, debugFile)) return nullptr;
  }
  if (named) {
    return "the debug file's time stamp is not the code id's, and it is not the file that the debug link of the "
           "image stored under that code id names (its CRC-32 or build id is another build's)";
  }
  if (!images.empty()) {
    return "the debug file's time stamp is not the code id's, and the image stored under that code id has no "
           "debug link of this name";
  }
  return "the debug file's time stamp is not the code id's, and no image is stored under that code id to link "
         "it: upload the image first";
}

const char* CheckCodeId(const symbols::PeImage& file, const symbols::CodeIdParts& id, const StorePath& path,
                        const DebugLinkWitness& witness) {
  if (!file.debugOnly) {
    if (file.timeDateStamp != id.timeDateStamp) return "the PE time stamp does not match the code id";
    if (file.sizeOfImage != id.sizeOfImage) return "the PE image size does not match the code id";
    return nullptr;
  }
  if (file.sizeOfImage != id.sizeOfImage && file.mappedEnd > id.sizeOfImage) {
    return "the PE image size does not match the code id";
  }
  if (file.timeDateStamp == id.timeDateStamp) return nullptr;
  return CheckLinkedByImage(file, path, witness);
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

const char* CheckSymbolFile(const symbols::ByteSource& bytes, const StorePath& path, const DebugLinkWitness& witness) {
  if (path.form == SymbolIdForm::kDebugId) {
    const auto id = symbols::ParseDebugId(path.id);
    if (!id) return "not a debug id";
    return CheckDebugId(bytes, *id);
  }
  const auto id = symbols::ParseCodeId(path.id);
  if (!id) return "not a code id";
  const symbols::PeReading pe = symbols::ReadPeImage(bytes);
  if (!pe.image) return pe.error;
  return CheckCodeId(*pe.image, *id, path, witness);
}

bool StartsLikeSymbolFile(const void* head, size_t length, SymbolIdForm form) {
  const auto* bytes = static_cast<const unsigned char*>(head);
  if (length >= 2 && bytes[0] == 'M' && bytes[1] == 'Z') return true;
  return form == SymbolIdForm::kDebugId && symbols::HasPdbMagic(head, length);
}

}  // namespace qora::collector
