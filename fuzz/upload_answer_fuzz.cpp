// The first bytes of the web server's answer to an upload: a status is read only from
// "HTTP/<digit>.<digit> <three digits>" followed by a blank or a line's end, and nothing is read past
// the count it is given.
#include <regex>
#include <string>
#include <vector>

#include "crash/upload_request.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qora::fuzz::FuzzInput input(data, size);
  const std::string bytes = input.Text(300);
  // Exactly the bytes, in a buffer of their own size, so that a read past the count is caught.
  const std::vector<char> held(bytes.begin(), bytes.end());
  const uint32_t status = qora::ParseAnswerStatus(held.data(), static_cast<uint32_t>(held.size()));

  static const std::regex line("HTTP/[0-9]\\.[0-9] ([0-9]{3})[ \\r\\n][\\s\\S]*");
  std::smatch match;
  const uint32_t model = std::regex_match(bytes, match, line) ? static_cast<uint32_t>(std::stoul(match[1].str())) : 0;
  QORA_REQUIRE(status == model);
  QORA_REQUIRE(qora::UploadAccepted(status) == (status >= 200 && status < 300));
  return 0;
}
