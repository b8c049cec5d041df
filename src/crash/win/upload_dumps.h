#pragma once

#include <stdint.h>

namespace qora {

// One dump's upload takes at most this long, from the lookup of the host to the answer's status line:
// a quiet moment stays short whatever the network does.
constexpr uint32_t kDumpUploadMillis = 10000;

// Sends the dumps waiting in the dumps folder to port 80 of the web server, oldest first, each once,
// at most kKeptDumps of them. A dump that the web server takes (a 2xx answer) is removed; every other
// outcome keeps it for the next quiet moment. Each dump's outcome is logged.
void UploadPendingDumps(const char* host);

}  // namespace qora
