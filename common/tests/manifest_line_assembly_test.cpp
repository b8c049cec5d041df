#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/manifest/manifest_line_assembly.h"

namespace qora {
namespace {

struct Assembled {
  std::string text;
  LineStep step;
};

// Feeds all of `bytes` and then the end of the data, collecting every line that ended.
std::vector<Assembled> AssembleAll(const std::string& bytes) {
  std::vector<Assembled> lines;
  ManifestFieldText line;
  ManifestLineProgress progress;
  StartManifestLine(progress);
  for (char byte : bytes) {
    const LineStep step = FeedManifestByte(line, progress, byte);
    if (step != LineStep::More) {
      lines.push_back({line.chars, step});
      StartManifestLine(progress);
    }
  }
  const LineStep last = EndManifestLine(line, progress);
  lines.push_back({line.chars, last});
  return lines;
}

TEST(ManifestLineAssembly, EndsTextAtCarriageReturnOrNulAndLinesAtLineFeeds) {
  const struct {
    const char* name;
    std::string bytes;
    std::vector<std::string> texts;
  } cases[] = {
      {"line feeds", "1 a\n2 b\n", {"1 a", "2 b", ""}},
      {"carriage return and line feed", "1 a\r\n2 b\r\n", {"1 a", "2 b", ""}},
      {"bytes after a carriage return are dropped", "1 a\rjunk\n2 b", {"1 a", "2 b"}},
      {"a NUL ends the text", std::string("1 a\0junk\n", 9), {"1 a", ""}},
      {"a lone carriage return is no line end", "1 a\r2 b", {"1 a"}},
      {"blank line", "1 a\n\n2 b\n", {"1 a", "", "2 b", ""}},
      {"nothing at all", "", {""}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> texts;
    for (const Assembled& line : AssembleAll(c.bytes)) {
      EXPECT_EQ(line.step, LineStep::Line) << c.name;
      texts.push_back(line.text);
    }
    EXPECT_EQ(texts, c.texts) << c.name;
  }
}

TEST(ManifestLineAssembly, KeepsTwoHundredSixtyBytesAndReportsLongerLines) {
  const std::string fits(260, 'f');
  const std::string tooLong(261, 't');
  const std::vector<Assembled> lines = AssembleAll(fits + "\n" + tooLong + "\n" + "1 a\n" + tooLong);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0].text, fits);
  EXPECT_EQ(lines[0].step, LineStep::Line);
  EXPECT_EQ(lines[1].text, tooLong.substr(0, 260));
  EXPECT_EQ(lines[1].step, LineStep::TooLong);
  EXPECT_EQ(lines[2].text, "1 a") << "the line after a long one starts at its line feed";
  EXPECT_EQ(lines[3].step, LineStep::TooLong) << "also when the data ends inside it";
  const std::vector<Assembled> returnAtTheLimit = AssembleAll(fits + "\r\n");
  EXPECT_EQ(returnAtTheLimit[0].step, LineStep::TooLong) << "a carriage return past 260 bytes is one byte too many";
}

}  // namespace
}  // namespace qora
