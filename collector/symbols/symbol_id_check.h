#pragma once

#include <cstddef>

#include "common/symbols/byte_source.h"
#include "common/symbols/store_path.h"

namespace qora::collector {

using symbols::IsSymbolFileName;
using symbols::MakeStorePath;
using symbols::ParseStorePath;
using symbols::StorePath;
using symbols::SymbolIdForm;

// Whether a file's bytes belong under their place in the store, checked from the file's own headers:
// - code id: a PE image with that time stamp and SizeOfImage; or a DWARF debug file (objcopy
//   --only-keep-debug) with that time stamp whose mapped sections fit in that image size, since
//   objcopy keeps the image's time stamp but not the stripped image's size;
// - debug id: a PDB whose GUID and age are those; or a DWARF debug file whose own CodeView record
//   (the linker's --build-id) is that.
// Nothing when it belongs; otherwise why not, for the uploader.
const char* CheckSymbolFile(const symbols::ByteSource& bytes, const StorePath& path);

// The first bytes of an upload, enough to refuse junk before it is written out in full: a PE's "MZ",
// or for a debug id also a PDB's container magic.
inline constexpr size_t kSymbolHeadBytes = 32;
bool StartsLikeSymbolFile(const void* head, size_t length, SymbolIdForm form);

}  // namespace qora::collector
