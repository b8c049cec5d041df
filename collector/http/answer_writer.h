#pragma once

#include <chrono>
#include <string>

#include "http/web_exchange.h"

namespace qora::collector {

// The bytes of a whole answer: status line, Content-Type, Content-Length (for a streamed body, which
// follows separately, only its streamLength when known), the handler's own fields, "Connection: close" (or "keep-alive" when the
// connection stays open for another request), and the body unless the request was a HEAD. Field
// values are cut at the first CR or LF, so no value can add a field of its own.
std::string FormatAnswer(const WebAnswer& answer, bool withBody, bool keepOpen = false);

// Writes all of it to the socket before one overall deadline: a peer that reads slowly is not given
// more time for reading some. False when the deadline passed or the peer went.
bool SendBefore(int socket, std::string_view bytes, std::chrono::steady_clock::time_point deadline);

}  // namespace qora::collector
