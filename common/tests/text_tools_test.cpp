#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "common/text/bounded_text.h"
#include "common/text/format_decimal.h"
#include "support/case_name.h"

namespace qora {
namespace {

struct AppendCase {
  const char* name;
  const char* start;
  const char* source;
  bool limited;
  uint32_t maxCount;
  const char* expected;
  uint32_t result;
};

// Capacity 5 throughout: at most four characters and the terminator.
const AppendCase kAppendCases[] = {
    {"four into empty fits whole", "", "abcd", false, 0, "abcd", 0},
    {"five into empty is cut", "", "abcde", false, 0, "abcd", 0x8007007A},
    {"two plus three is cut", "ab", "cde", false, 0, "abcd", 0x8007007A},
    {"two plus two fits", "ab", "cd", false, 0, "abcd", 0},
    {"empty source", "ab", "", false, 0, "ab", 0},
    {"maxCount two of four", "", "abcd", true, 2, "ab", 0},
    {"maxCount reached exactly at the end", "", "abcd", true, 4, "abcd", 0},
    {"maxCount past the source", "a", "bc", true, 10, "abc", 0},
    {"maxCount zero", "ab", "cd", true, 0, "ab", 0},
    {"maxCount larger than the room is still a cut", "ab", "cdef", true, 3, "abcd", 0x8007007A},
    {"maxCount too large appends nothing", "ab", "c", true, 2147483647, "ab", kAppendRefused},
    {"largest maxCount allowed", "ab", "c", true, 2147483646, "abc", 0},
};

class AppendBoundedTest : public ::testing::TestWithParam<AppendCase> {};

TEST_P(AppendBoundedTest, AppendsOrCutsAtTheCapacity) {
  const AppendCase& c = GetParam();
  BoundedText<char, 5> text;
  std::memset(text.chars, '#', sizeof text.chars);
  std::strcpy(text.chars, c.start);
  const uint32_t result = c.limited ? AppendBounded(text, c.source, c.maxCount) : AppendBounded(text, c.source);
  EXPECT_STREQ(text.chars, c.expected);
  EXPECT_EQ(result, c.result);
}

INSTANTIATE_TEST_SUITE_P(Cases, AppendBoundedTest, ::testing::ValuesIn(kAppendCases),
                         [](const ::testing::TestParamInfo<AppendCase>& param) {
                           return qora::test::CaseName(param.param.name);
                         });

TEST(AppendBounded, TextWithoutTerminatorIsLeftAlone) {
  char text[5] = {'a', 'b', 'c', 'd', 'e'};
  EXPECT_NE(AppendBounded(text, 5, "x"), 0u);
  EXPECT_NE(AppendBounded(text, 5, "x"), 0x8007007Au);
  EXPECT_EQ(std::string(text, 5), "abcde");
}

TEST(AppendBounded, MaxCountReadsNothingBehindTheStretch) {
  // The stretch "cd" sits in an array without a terminator after it; nothing behind it may be read.
  const char stretch[2] = {'c', 'd'};
  BoundedText<char, 8> text = {{'a', 'b', 0}};
  EXPECT_EQ(AppendBounded(text, stretch, 2), 0u);
  EXPECT_STREQ(text.chars, "abcd");
}

TEST(AppendBounded, WideFormFollowsTheSameRule) {
  BoundedText<WideChar, 5> text;
  EmptyText(text);
  EXPECT_EQ(AppendBounded(text, QORA_WIDE("ab")), 0u);
  EXPECT_EQ(AppendBounded(text, QORA_WIDE("cde")), 0x8007007Au);
  EXPECT_EQ(std::char_traits<WideChar>::compare(text.chars, QORA_WIDE("abcd"), 5), 0);
  BoundedText<WideChar, 5> limited;
  EmptyText(limited);
  EXPECT_EQ(AppendBounded(limited, QORA_WIDE("wxyz"), 2), 0u);
  EXPECT_EQ(std::char_traits<WideChar>::compare(limited.chars, QORA_WIDE("wx"), 3), 0);
}

struct DecimalCase {
  uint32_t value;
  const char* expected;
};

TEST(FormatDecimal, WritesUnsignedDecimalWithoutPaddingAndReplacesEarlierText) {
  const DecimalCase cases[] = {
      {0, "0"}, {7, "7"}, {10, "10"}, {508, "508"}, {2147483648u, "2147483648"},
      {3221226505u, "3221226505"}, {4294967295u, "4294967295"},
  };
  for (const DecimalCase& c : cases) {
    DecimalText buffer;
    std::strcpy(buffer.chars, "earlier text that was here");
    EXPECT_STREQ(FormatDecimal(c.value, buffer), c.expected);
    EXPECT_EQ(FormatDecimal(c.value, buffer), buffer.chars);
  }
}

}  // namespace
}  // namespace qora
