#pragma once

#include <stdint.h>

#include "common/text/bounded_text.h"

namespace qora {

constexpr uint32_t kRequestCapacity = 513;
typedef BoundedText<char, kRequestCapacity> RequestText;

// One monitor event as the web server expects it: an HTTP/1.0 GET with the query keys cid, csid,
// event and extra in that order, no header fields, and nothing escaped. The extra value is empty unless
// the agent was built to report the client's version there.
const char* BuildMonitorRequest(const char* csid, const char* cid, const char* event, RequestText& request,
                                const char* extra = "");

}  // namespace qora
