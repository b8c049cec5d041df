#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "common/symbols/byte_source.h"
#include "common/symbols/pe_reader.h"
#include "common/symbols/store_path.h"

namespace qora::collector {

using symbols::IsSymbolFileName;
using symbols::MakeStorePath;
using symbols::ParseStorePath;
using symbols::StorePath;
using symbols::SymbolIdForm;

// What vouches for a DWARF debug file whose time stamp is not its code id's. objcopy writes the time
// of its own run into every PE file it writes (unless SOURCE_DATE_EPOCH is set), so a debug file made
// by --only-keep-debug a second before the image is stripped has a time stamp of its own. What binds
// the two is the shipped image's debug link: the debug file's name and the CRC-32 of its bytes.
struct DebugLinkWitness {
  uint32_t crc32 = 0;  // of the uploaded file's bytes, taken as they streamed in
  // The PE images stored under the code id, whatever their names; asked only for such a debug file.
  std::function<std::vector<symbols::PeImage>()> imagesUnderId;
};

// Whether a file's bytes belong under their place in the store, checked from the file's own headers:
// - code id: a PE image with that time stamp and SizeOfImage; or a DWARF debug file (objcopy
//   --only-keep-debug) whose mapped sections fit in that image size (objcopy does not keep the
//   stripped image's size) and which has that time stamp, or else is linked by an image stored under
//   that code id: its debug link names the file, with the file's CRC-32 (and, where both have a build
//   id, the same one);
// - debug id: a PDB whose GUID and age are those; or a DWARF debug file whose own CodeView record
//   (the linker's --build-id) is that.
// Nothing when it belongs; otherwise why not, for the uploader.
const char* CheckSymbolFile(const symbols::ByteSource& bytes, const StorePath& path,
                            const DebugLinkWitness& witness = {});

// The first bytes of an upload, enough to refuse junk before it is written out in full: a PE's "MZ",
// or for a debug id also a PDB's container magic.
inline constexpr size_t kSymbolHeadBytes = 32;
bool StartsLikeSymbolFile(const void* head, size_t length, SymbolIdForm form);

}  // namespace qora::collector
