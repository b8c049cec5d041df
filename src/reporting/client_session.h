#pragma once

#include <stdint.h>

#include "common/protocol/monitor_contract.h"
#include "common/text/bounded_text.h"

namespace qora {

constexpr uint32_t kSessionIdCapacity = kLongestId + 1;  // the longest id and the terminator
typedef BoundedText<char, kSessionIdCapacity> SessionIdText;

// The run's session id and client id as the client wrote them: decimal digits, "0" until learned.
struct ClientSession {
  SessionIdText csid;
  SessionIdText cid;
};

// Only this much of the session file is ever looked at.
constexpr uint32_t kSessionReadBytes = 1024;

// Reads the two identifiers from the session file's bytes: the digits at the very start are csid,
// the next run of digits after any non-digits is cid. Each keeps its first 64 digits. Returns true
// when cid was found; csid and cid then hold what the parse reached either way.
bool ParseClientSession(const char* bytes, uint32_t count, ClientSession& session);

}  // namespace qora
