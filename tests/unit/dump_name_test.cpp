#include <gtest/gtest.h>

#include <string>

#include "crash/dump_name.h"

namespace qora {
namespace {

std::u16string Utf16(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

ClientSession Session(const char* csid, const char* cid) {
  ClientSession session;
  CopyBounded(session.csid, csid);
  CopyBounded(session.cid, cid);
  return session;
}

std::u16string Built(const DumpStamp& stamp, const char* csid, const char* cid, const char* version) {
  DumpNameText name;
  BuildDumpName(stamp, Session(csid, cid), version, name);
  return std::u16string(reinterpret_cast<const char16_t*>(name.chars));
}

TEST(DumpName, CarriesTheTimeTheIdsAndTheVersion) {
  const std::string longId(64, '9');
  const struct {
    DumpStamp stamp;
    const char* csid;
    const char* cid;
    const char* version;
    std::string expected;
  } cases[] = {
      {{2026, 12, 17, 6, 5, 4, 3}, "731", "52", "4.2.1.907", "20261217060504003_731_52_4.2.1.907.dmp"},
      {{2026, 1, 2, 23, 59, 59, 999}, "0", "0", "", "20260102235959999_0_0_.dmp"},
      {{9999, 12, 31, 23, 59, 59, 999}, longId.c_str(), longId.c_str(), "65535.65535.65535.65535",
       "99991231235959999_" + longId + "_" + longId + "_65535.65535.65535.65535.dmp"},
  };
  for (const auto& c : cases) {
    const std::u16string name = Built(c.stamp, c.csid, c.cid, c.version);
    EXPECT_EQ(name, Utf16(c.expected));
    // What a name says, its parse gives back.
    DumpNameFields fields;
    ASSERT_TRUE(ParseDumpName(reinterpret_cast<const WideChar*>(name.c_str()), fields)) << c.expected;
    EXPECT_STREQ(fields.session.csid.chars, c.csid);
    EXPECT_STREQ(fields.session.cid.chars, c.cid);
    EXPECT_STREQ(fields.version.chars, c.version);
  }
}

TEST(DumpName, RefusesEveryOtherName) {
  const std::string longId(65, '9');
  const char* names[] = {
      "",
      ".dmp",
      "20261217060504003_731_52_4.2.1.907.txt",
      "20261217060504003_731_52_4.2.1.907.dmp.tmp",
      "20261217060504003_731_52_4.2.1.907",
      "2026121706050400_731_52_4.2.1.907.dmp",    // a digit short
      "20261217060504003-731_52_4.2.1.907.dmp",   // another separator
      "20261217060504003__52_4.2.1.907.dmp",      // no csid
      "20261217060504003_731__4.2.1.907.dmp",     // no cid
      "20261217060504003_731_52.dmp",             // no version field
      "20261217060504003_7a1_52_1.0.dmp",
      "20261217060504003_731_52_1.0a.dmp",
      "20261217060504003_731_52_1_0.dmp",
      "20261217060504003_731_52_65535.65535.65535.655351.dmp",  // a version longer than any
      "crash.dmp",
      "20261217060504003_731_52_1.0.DMP",
  };
  for (const char* text : names) {
    DumpNameFields fields;
    EXPECT_FALSE(ParseDumpName(reinterpret_cast<const WideChar*>(Utf16(text).c_str()), fields)) << text;
  }
  DumpNameFields fields;
  const std::string tooLong = "20261217060504003_" + longId + "_52_1.0.dmp";
  EXPECT_FALSE(ParseDumpName(reinterpret_cast<const WideChar*>(Utf16(tooLong).c_str()), fields));
}

TEST(DumpName, OlderDumpsSortFirst) {
  const struct {
    DumpStamp older;
    DumpStamp newer;
  } cases[] = {
      {{2026, 12, 17, 6, 5, 4, 3}, {2026, 12, 17, 6, 5, 4, 4}},
      {{2026, 9, 30, 23, 59, 59, 999}, {2026, 10, 1, 0, 0, 0, 0}},
      {{2025, 12, 31, 23, 59, 59, 999}, {2026, 1, 1, 0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    // Longer ids on the older dump change nothing: the time decides.
    const std::u16string older = Built(c.older, "99999", "99999", "9.9.9.9");
    const std::u16string newer = Built(c.newer, "1", "1", "");
    const auto* o = reinterpret_cast<const WideChar*>(older.c_str());
    const auto* n = reinterpret_cast<const WideChar*>(newer.c_str());
    EXPECT_TRUE(DumpNameBefore(o, n));
    EXPECT_FALSE(DumpNameBefore(n, o));
    EXPECT_FALSE(DumpNameBefore(o, o));
  }
}

}  // namespace
}  // namespace qora
