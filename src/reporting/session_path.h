#pragma once

#include <stdint.h>

#include "common/text/bounded_text.h"

namespace qora {

constexpr uint32_t kSessionPathCapacity = 521;
typedef BoundedText<WideChar, kSessionPathCapacity> SessionPathText;

// The session file below the application-data folder: "<folder>\QORA\client_session.txt". Without a
// folder the path stays empty, so that nothing is deleted and every open fails.
void BuildClientSessionPath(const WideChar* appDataFolder, SessionPathText& path);

}  // namespace qora
