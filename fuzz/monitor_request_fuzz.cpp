// The monitor request from any identifiers and event name: the texts go in unescaped, in their fixed
// order, and the request is the model's concatenation cut at its capacity. Identifiers as the session
// parse leaves them (digits, at most 64) must give the whole request, never a cut one.
#include "fuzz_input.h"
#include "reporting/monitor_request.h"

namespace {

constexpr size_t kRequestLength = qora::kRequestCapacity - 1;

std::string ModelRequest(const std::string& csid, const std::string& cid, const std::string& event) {
  return "GET /catalog/qora_monitor_submit.php?cid=" + cid + "&csid=" + csid + "&event=" + event + "&extra=" +
         " HTTP/1.0\r\n\r\n";
}

bool AllDigits(const std::string& text) {
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qora::fuzz::FuzzInput input(data, size);
  const std::string csid = qora::fuzz::UpToNul(input.Text(300));
  const std::string cid = qora::fuzz::UpToNul(input.Text(300));
  const std::string event = qora::fuzz::UpToNul(input.Text(300));
  const std::vector<char> csidHeld = qora::fuzz::Terminated(csid);
  const std::vector<char> cidHeld = qora::fuzz::Terminated(cid);
  const std::vector<char> eventHeld = qora::fuzz::Terminated(event);

  qora::RequestText request;
  for (char& c : request.chars) c = 'r';
  const char* text = qora::BuildMonitorRequest(csidHeld.data(), cidHeld.data(), eventHeld.data(), request);
  QORA_REQUIRE(text == request.chars);
  QORA_REQUIRE(qora::fuzz::HeldLength(request.chars, qora::kRequestCapacity) < qora::kRequestCapacity);

  const std::string model = ModelRequest(csid, cid, event);
  QORA_REQUIRE(std::string(text) == model.substr(0, kRequestLength));
  if (csid.size() <= 64 && cid.size() <= 64 && event.size() <= 40 && AllDigits(csid) && AllDigits(cid)) {
    QORA_REQUIRE(std::string(text) == model);
  }
  return 0;
}
