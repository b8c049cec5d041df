// A manifest as any program could have written it, fed to the line assembly one byte at a time as the
// agent and the manifest tool read it, held against a plain model of the line rule: a line feed ends a
// line, its text ends at the first carriage return or NUL, and a line of more than 260 bytes ends as
// too long with its first 260 bytes kept.
#include <string>
#include <vector>

#include "fuzz_input.h"
#include "common/manifest/manifest_line_assembly.h"

namespace {

constexpr size_t kLineBytes = qora::kManifestLineCapacity - 1;

struct ModelLine {
  std::string text;
  bool tooLong;
};

ModelLine Model(const std::string& raw) {
  ModelLine line{raw.substr(0, kLineBytes), raw.size() > kLineBytes};
  line.text = line.text.substr(0, line.text.find_first_of(std::string("\r\0", 2)));
  return line;
}

void Check(const qora::ManifestFieldText& line, qora::LineStep step, const std::string& raw) {
  const ModelLine expected = Model(raw);
  QORA_REQUIRE(qora::fuzz::HeldLength(line.chars, qora::kManifestLineCapacity) < qora::kManifestLineCapacity);
  QORA_REQUIRE(std::string(line.chars) == expected.text);
  QORA_REQUIRE(step == (expected.tooLong ? qora::LineStep::TooLong : qora::LineStep::Line));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qora::ManifestFieldText line;
  qora::ManifestLineProgress progress;
  qora::StartManifestLine(progress);
  std::string raw;
  for (size_t i = 0; i < size; ++i) {
    const char byte = static_cast<char>(data[i]);
    const qora::LineStep step = qora::FeedManifestByte(line, progress, byte);
    if (byte == '\n') {
      Check(line, step, raw);
      raw.clear();
      qora::StartManifestLine(progress);
    } else {
      QORA_REQUIRE(step == qora::LineStep::More);
      raw.push_back(byte);
    }
  }
  Check(line, qora::EndManifestLine(line, progress), raw);
  return 0;
}
