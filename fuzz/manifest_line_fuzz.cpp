// Manifest lines as any file could hold them: the split at the first space and the value of crcStr,
// held against a plain model. Lines longer than the agent's line buffer are included, to show that
// the split never writes past its fields.
#include "fuzz_input.h"
#include "common/manifest/manifest_line.h"

namespace {

constexpr size_t kFieldLength = qora::kManifestLineCapacity - 1;

uint32_t ModelCrcValue(const std::string& crcStr) {
  uint64_t value = 0;
  for (size_t i = 0; i < crcStr.size() && crcStr[i] >= '0' && crcStr[i] <= '9'; ++i) {
    value = (value * 10 + static_cast<uint64_t>(crcStr[i] - '0')) % 0x100000000ull;
  }
  return static_cast<uint32_t>(value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qora::fuzz::FuzzInput input(data, size);
  const std::string line = qora::fuzz::UpToNul(input.Text(4 * kFieldLength));
  const std::vector<char> held = qora::fuzz::Terminated(line);

  qora::ManifestFieldText crcStr;
  qora::ManifestFieldText dataFileRelPath;
  for (char& c : crcStr.chars) c = 'c';
  for (char& c : dataFileRelPath.chars) c = 'p';
  qora::SplitManifestLine(held.data(), crcStr, dataFileRelPath);

  QORA_REQUIRE(qora::fuzz::HeldLength(crcStr.chars, qora::kManifestLineCapacity) < qora::kManifestLineCapacity);
  QORA_REQUIRE(qora::fuzz::HeldLength(dataFileRelPath.chars, qora::kManifestLineCapacity) < qora::kManifestLineCapacity);

  const size_t space = line.find(' ');
  const std::string before = line.substr(0, space);
  const std::string after = space == std::string::npos ? std::string() : line.substr(space + 1);
  QORA_REQUIRE(std::string(crcStr.chars) == before.substr(0, kFieldLength));
  QORA_REQUIRE(std::string(dataFileRelPath.chars) == after.substr(0, kFieldLength));
  // A line that fits the agent's buffer splits without loss: the fields and the space give it back.
  if (line.size() <= kFieldLength) {
    const std::string joined = std::string(crcStr.chars) + (space == std::string::npos ? "" : " ") + dataFileRelPath.chars;
    QORA_REQUIRE(joined == line);
  }

  QORA_REQUIRE(qora::ParseCrcValue(crcStr.chars) == ModelCrcValue(crcStr.chars));
  QORA_REQUIRE(qora::ParseCrcValue(held.data()) == ModelCrcValue(line));
  return 0;
}
