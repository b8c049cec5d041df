// The session file as any program could have written it: ParseClientSession over up to 1024 bytes,
// held against a plain model of the format.
#include <vector>

#include "fuzz_input.h"
#include "reporting/client_session.h"

namespace {

bool IsDigit(uint8_t byte) { return byte >= '0' && byte <= '9'; }

// The digits of the run that starts at `at`, the first 64 of them; `at` moves past the whole run.
std::string DigitRun(const std::vector<uint8_t>& bytes, size_t& at) {
  std::string run;
  for (; at < bytes.size() && IsDigit(bytes[at]); ++at) {
    if (run.size() < 64) run.push_back(static_cast<char>(bytes[at]));
  }
  return run;
}

void RequireDigitsOnly(const qora::SessionIdText& id) {
  const size_t length = qora::fuzz::HeldLength(id.chars, qora::kSessionIdCapacity);
  QORA_REQUIRE(length < qora::kSessionIdCapacity);
  for (size_t i = 0; i < length; ++i) QORA_REQUIRE(IsDigit(static_cast<uint8_t>(id.chars[i])));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The agent reads at most this much; the parse must not rely on a terminator behind the bytes.
  const std::vector<uint8_t> bytes(data, data + (size < qora::kSessionReadBytes ? size : qora::kSessionReadBytes));
  qora::ClientSession session;
  // Whatever the texts held before, the parse starts them afresh.
  for (char& c : session.csid.chars) c = 'x';
  for (char& c : session.cid.chars) c = 'y';

  const bool found =
      qora::ParseClientSession(reinterpret_cast<const char*>(bytes.data()), static_cast<uint32_t>(bytes.size()), session);
  RequireDigitsOnly(session.csid);
  RequireDigitsOnly(session.cid);

  size_t at = 0;
  const std::string csid = DigitRun(bytes, at);
  while (at < bytes.size() && !IsDigit(bytes[at])) ++at;
  const bool expectFound = at < bytes.size();
  const std::string cid = expectFound ? DigitRun(bytes, at) : std::string();

  QORA_REQUIRE(found == expectFound);
  QORA_REQUIRE(std::string(session.csid.chars) == csid);
  QORA_REQUIRE(std::string(session.cid.chars) == cid);
  return 0;
}
