#pragma once

#include <stdint.h>

#include "common/manifest/manifest_line.h"

namespace qora {

// The file on which the install check stopped, handed on to the repair offer.
struct InstallFailureReport {
  ManifestFieldText failedFileName;  // manifest-relative path; empty when the check stopped before any file
  uint32_t failedFileLength;         // low 32 bits of its size; 0 when there is no such file
};

}  // namespace qora
