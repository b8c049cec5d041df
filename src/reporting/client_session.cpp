#include "reporting/client_session.h"

namespace qora {
namespace {

bool IsDigit(char byte) { return byte >= '0' && byte <= '9'; }

// Appends the run of digits that starts at `at`; digits past the 64th are consumed and dropped.
uint32_t TakeDigits(const char* bytes, uint32_t count, uint32_t at, SessionIdText& id) {
  for (; at < count && IsDigit(bytes[at]); ++at) {
    AppendBounded(id, &bytes[at], 1);
  }
  return at;
}

}  // namespace

bool ParseClientSession(const char* bytes, uint32_t count, ClientSession& session) {
  EmptyText(session.csid);
  EmptyText(session.cid);
  uint32_t at = TakeDigits(bytes, count, 0, session.csid);
  if (at == count) {
    return false;
  }
  while (at < count && !IsDigit(bytes[at])) {
    ++at;
  }
  if (at == count) {
    return false;
  }
  TakeDigits(bytes, count, at, session.cid);
  return true;
}

}  // namespace qora
