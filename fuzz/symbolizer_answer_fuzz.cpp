// One line of llvm-symbolizer's JSON answer, as a child that read hostile files might print it: read
// without a fault, and what it yields stays within its bounds.
#include <string_view>
#include <vector>

#include "fuzz_input.h"
#include "symbolize/symbolizer_answer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Exactly the bytes, in a buffer of their own size, so that a read past the line is caught.
  const std::vector<char> line(data, data + size);
  const auto parsed = qora::collector::ParseSymbolizerAnswer(std::string_view(line.data(), line.size()), 0x1004);
  QORA_REQUIRE(parsed.aboutAddress || !parsed.frame);
  if (parsed.frame) {
    QORA_REQUIRE(parsed.frame->function.size() <= qora::collector::kMaxAnswerTextBytes);
    QORA_REQUIRE(parsed.frame->file.size() <= qora::collector::kMaxAnswerTextBytes);
    QORA_REQUIRE(!parsed.frame->function.empty() || !parsed.frame->file.empty());
    QORA_REQUIRE(parsed.frame->inlinedInto.size() <= qora::collector::kMaxInlinedCalls);
    for (const auto& call : parsed.frame->inlinedInto) {
      QORA_REQUIRE(call.function.size() <= qora::collector::kMaxAnswerTextBytes);
      QORA_REQUIRE(call.file.size() <= qora::collector::kMaxAnswerTextBytes);
    }
  }
  return 0;
}
