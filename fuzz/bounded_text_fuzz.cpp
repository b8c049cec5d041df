// AppendBounded in both widths, with and without maxCount, into texts of any capacity and any prior
// content (with or without a terminator), and FormatDecimal into a buffer that held anything: each
// held against a plain model of the rule. Every buffer lives in a heap block of exactly its capacity,
// so AddressSanitizer sees a write past it, and a maxCount source has no terminator behind its stretch,
// so it sees a read past that too.
#include <memory>
#include <string>

#include "fuzz_input.h"
#include "common/text/bounded_text.h"
#include "common/text/format_decimal.h"

namespace {

struct Outcome {
  uint32_t result;
  size_t length;  // of the text afterwards, or the capacity when it has no terminator
};

template <typename Char>
Outcome ModelAppend(const std::basic_string<Char>& before, bool terminated, size_t capacity,
                    const std::basic_string<Char>& source, bool limited, uint32_t maxCount) {
  if (!terminated) return {qora::kAppendRefused, capacity};
  if (limited && maxCount > qora::kLargestMaxCount) return {qora::kAppendRefused, before.size()};
  const size_t wanted = limited && maxCount < source.size() ? maxCount : source.size();
  const size_t room = capacity - before.size() - 1;
  if (wanted > room) return {qora::kAppendCut, capacity - 1};
  return {qora::kAppendComplete, before.size() + wanted};
}

template <typename Char>
void CheckAppend(qora::fuzz::FuzzInput& input, const std::basic_string<Char>& prior, const std::basic_string<Char>& source) {
  const size_t capacity = 1 + input.Byte() % 64;
  const uint8_t mode = input.Byte();
  const bool limited = (mode & 1) != 0;
  uint32_t maxCount = input.Number();
  if ((mode & 2) == 0) maxCount %= 80;  // mostly counts near the texts' sizes, sometimes any

  std::unique_ptr<Char[]> text(new Char[capacity]);
  for (size_t i = 0; i < capacity; ++i) text[i] = i < prior.size() ? prior[i] : static_cast<Char>('#');
  // A prior text longer than the capacity leaves the buffer without a terminator, unless mode says cut it.
  if (prior.size() < capacity) {
    text[prior.size()] = 0;
  } else if ((mode & 4) != 0) {
    text[capacity - 1] = 0;
  }
  const bool terminated = qora::fuzz::HeldLength(text.get(), capacity) < capacity;
  const std::basic_string<Char> before = qora::fuzz::Held(text.get(), capacity);
  const std::basic_string<Char> old(text.get(), capacity);

  // With a maxCount, the source is only its stretch: no terminator behind it when the stretch is shorter.
  std::basic_string<Char> given = source;
  if (limited && maxCount < given.size()) given.resize(maxCount);
  const bool stretch = limited && maxCount <= given.size();
  std::unique_ptr<Char[]> held(new Char[given.size() + (stretch ? 0 : 1)]);
  for (size_t i = 0; i < given.size(); ++i) held[i] = given[i];
  if (!stretch) held[given.size()] = 0;

  const uint32_t result = limited ? qora::AppendBounded(text.get(), static_cast<uint32_t>(capacity), held.get(), maxCount)
                                  : qora::AppendBounded(text.get(), static_cast<uint32_t>(capacity), held.get());
  const Outcome expected = ModelAppend(before, terminated, capacity, given, limited, maxCount);
  QORA_REQUIRE(result == expected.result);
  if (result == qora::kAppendRefused) {
    QORA_REQUIRE(std::basic_string<Char>(text.get(), capacity) == old);
    return;
  }
  const std::basic_string<Char> after = qora::fuzz::Held(text.get(), capacity);
  QORA_REQUIRE(after.size() == expected.length);
  QORA_REQUIRE(after.size() < capacity);
  QORA_REQUIRE(after == (before + given).substr(0, after.size()));
}

void CheckDecimal(uint32_t value, const std::string& junk) {
  qora::DecimalText decimal;
  for (size_t i = 0; i < qora::kDecimalCapacity; ++i) decimal.chars[i] = i < junk.size() ? junk[i] : 'j';
  const char* text = qora::FormatDecimal(value, decimal);
  QORA_REQUIRE(text == decimal.chars);
  QORA_REQUIRE(qora::fuzz::HeldLength(decimal.chars, qora::kDecimalCapacity) < qora::kDecimalCapacity);
  QORA_REQUIRE(std::string(text) == std::to_string(value));
  // Round trip: the text reads back as the value.
  uint64_t back = 0;
  for (const char* digit = text; *digit != 0; ++digit) back = back * 10 + static_cast<uint64_t>(*digit - '0');
  QORA_REQUIRE(back == value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qora::fuzz::FuzzInput input(data, size);
  const uint8_t which = input.Byte();
  if (which % 3 == 0) {
    const std::string prior = qora::fuzz::UpToNul(input.Text(80));
    const std::string source = qora::fuzz::UpToNul(input.Text(80));
    CheckAppend<char>(input, prior, source);
  } else if (which % 3 == 1) {
    const std::u16string prior = qora::fuzz::UpToNul(input.WideText(80));
    const std::u16string source = qora::fuzz::UpToNul(input.WideText(80));
    CheckAppend<char16_t>(input, prior, source);
  } else {
    const uint32_t value = input.Number();
    CheckDecimal(value, input.Text(qora::kDecimalCapacity));
  }
  return 0;
}
