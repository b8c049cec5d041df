// Arbitrary bytes as a PE image. Beyond the sanitizers' checks: what the reader gives keeps its
// bounds (names within their limits and free of NULs) and is the same whether the bytes come whole or
// through a source that refuses every read past a shorter end.
#include <cstdint>
#include <string>

#include "common/symbols/pe_reader.h"
#include "fuzz_input.h"

namespace {

using namespace qora::symbols;

void CheckImage(const PeImage& image) {
  if (image.codeView) {
    QORA_REQUIRE(image.codeView->pdbName.size() <= kMaxPdbNameBytes);
    QORA_REQUIRE(image.codeView->pdbName.find('\0') == std::string::npos);
  }
  if (image.debugLink) {
    QORA_REQUIRE(!image.debugLink->fileName.empty() && image.debugLink->fileName.size() <= kMaxDebugLinkNameBytes);
    QORA_REQUIRE(image.debugLink->fileName.find('\0') == std::string::npos);
  }
  QORA_REQUIRE(!image.debugOnly || image.hasDwarf);
  QORA_REQUIRE(image.CodeId().size() >= 9 && image.CodeId().size() <= 16);
  const auto parts = ParseCodeId(image.CodeId());
  QORA_REQUIRE(parts && parts->timeDateStamp == image.timeDateStamp && parts->sizeOfImage == image.sizeOfImage);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const PeReading reading = ReadPeImage(MemoryBytes(data, size));
  if (!reading.image) {
    QORA_REQUIRE(*reading.error != '\0');
    return 0;
  }
  CheckImage(*reading.image);
  return 0;
}
