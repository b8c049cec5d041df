#pragma once

#include "common/text/wide_char.h"

// The install manifest's file name, in the folder of the files it lists.
#define QORA_MANIFEST_NAME "checksum.txt"

namespace qora {

inline constexpr char kManifestName[] = QORA_MANIFEST_NAME;
inline constexpr WideChar kManifestNameWide[] = QORA_WIDE_TEXT(QORA_MANIFEST_NAME);

}  // namespace qora
