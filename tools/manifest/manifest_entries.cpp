#include "manifest_entries.h"

#include "common/manifest/manifest_line.h"
#include "common/manifest/manifest_line_assembly.h"

namespace qora::manifest {
namespace {

struct Line {
  std::string text;
  bool tooLong;
  bool hadBytes;  // a line ended by the end of the bytes with nothing in it is no line at all
};

std::vector<Line> SplitLines(const std::string& bytes) {
  std::vector<Line> lines;
  qora::ManifestFieldText text;
  qora::ManifestLineProgress progress;
  qora::StartManifestLine(progress);
  bool hadBytes = false;
  for (char byte : bytes) {
    hadBytes = true;
    const qora::LineStep step = qora::FeedManifestByte(text, progress, byte);
    if (step != qora::LineStep::More) {
      lines.push_back({text.chars, step == qora::LineStep::TooLong, true});
      qora::StartManifestLine(progress);
      hadBytes = false;
    }
  }
  const qora::LineStep last = qora::EndManifestLine(text, progress);
  lines.push_back({text.chars, last == qora::LineStep::TooLong, hadBytes});
  return lines;
}

ManifestEntry ParseEntry(const Line& line, std::size_t number) {
  ManifestEntry entry;
  entry.line = number;
  entry.text = line.text;
  if (line.tooLong) {
    entry.form = EntryForm::TooLong;
    return entry;
  }
  qora::ManifestFieldText crcStr;
  qora::ManifestFieldText dataFileRelPath;
  qora::SplitManifestLine(line.text.c_str(), crcStr, dataFileRelPath);
  entry.path = dataFileRelPath.chars;
  entry.expected = qora::ParseCrcValue(crcStr.chars);
  if (crcStr.chars[0] == 0 || dataFileRelPath.chars[0] == 0) entry.form = EntryForm::Malformed;
  return entry;
}

}  // namespace

ManifestList ReadManifestList(const std::string& bytes) {
  ManifestList list;
  const std::vector<Line> lines = SplitLines(bytes);
  std::size_t i = 0;
  for (; i < lines.size(); ++i) {
    // A line the agent refuses as too long is not empty, whatever its first byte.
    if (lines[i].text.empty() && !lines[i].tooLong) break;
    list.entries.push_back(ParseEntry(lines[i], i + 1));
  }
  if (i < lines.size() && lines[i].hadBytes) {
    list.blankLine = i + 1;
    for (++i; i < lines.size(); ++i) {
      if (!lines[i].text.empty()) ++list.unreadLines;
    }
  }
  return list;
}

}  // namespace qora::manifest
