// QORA_QA_ONE_SECOND_MILLIS as a user could set it: ParseTimeUnit held against a plain model. The
// agent hands it at most 15 characters; longer texts are included to show the parse stays sound.
#include "agent/time_unit.h"
#include "fuzz_input.h"

namespace {

uint32_t ModelTimeUnit(const std::string& value) {
  uint64_t millis = 0;
  for (size_t i = 0; i < value.size() && value[i] >= '0' && value[i] <= '9'; ++i) {
    millis = millis * 10 + static_cast<uint64_t>(value[i] - '0');
    if (millis > 0xFFFFFFFFull) return qora::kDefaultTimeUnitMillis;
  }
  return millis == 0 ? qora::kDefaultTimeUnitMillis : static_cast<uint32_t>(millis);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qora::fuzz::FuzzInput input(data, size);
  const std::string value = qora::fuzz::UpToNul(input.Text(64));
  const std::vector<char> held = qora::fuzz::Terminated(value);
  const uint32_t unit = qora::ParseTimeUnit(held.data());
  QORA_REQUIRE(unit != 0);
  QORA_REQUIRE(unit == ModelTimeUnit(value));
  return 0;
}
