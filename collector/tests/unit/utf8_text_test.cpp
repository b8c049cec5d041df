#include <gtest/gtest.h>

#include <string>

#include "events/utf8_text.h"

namespace qora::collector {
namespace {

const std::string kFffd = "\xEF\xBF\xBD";

struct Utf8Case {
  std::string name;
  std::string bytes;
  std::string text;
};

class ToValidUtf8Test : public ::testing::TestWithParam<Utf8Case> {};

TEST_P(ToValidUtf8Test, KeepsWellFormedTextAndReplacesEveryOtherByte) {
  const Utf8Case& row = GetParam();
  const std::string text = ToValidUtf8(row.bytes);
  EXPECT_EQ(text, row.text);
  EXPECT_TRUE(IsValidUtf8(text));
  EXPECT_EQ(IsValidUtf8(row.bytes), row.bytes == row.text);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ToValidUtf8Test,
    ::testing::Values(
        Utf8Case{"Ascii", "bin\\sub dir\\a.dll", "bin\\sub dir\\a.dll"},
        Utf8Case{"TwoThreeFourBytes", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
        Utf8Case{"PercentFF", "a\xFF" "b", "a" + kFffd + "b"},
        Utf8Case{"Nul", std::string("a\0b", 3), "a" + kFffd + "b"},
        Utf8Case{"Latin1", "caf\xE9", "caf" + kFffd},
        Utf8Case{"LoneContinuation", "\x80", kFffd},
        Utf8Case{"TruncatedAtEnd", "\xE2\x82", kFffd + kFffd},
        Utf8Case{"OverlongSlash", "\xC0\xAF", kFffd + kFffd},
        Utf8Case{"OverlongThree", "\xE0\x80\xAF", kFffd + kFffd + kFffd},
        Utf8Case{"Surrogate", "\xED\xA0\x80", kFffd + kFffd + kFffd},
        Utf8Case{"PastUnicode", "\xF4\x90\x80\x80", kFffd + kFffd + kFffd + kFffd},
        Utf8Case{"LargestCodePoint", "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
        Utf8Case{"Empty", "", ""}),
    [](const auto& row) { return row.param.name; });

}  // namespace
}  // namespace qora::collector
