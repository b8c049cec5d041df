// Arbitrary bytes as an uploaded symbol file, checked against an id taken from the input's first byte
// (one of the fixtures' ids, of both forms). Beyond the sanitizers' checks: a file that starts unlike
// its kind is never accepted, and the check gives the same answer twice.
#include <cstdint>

#include "common/symbols/byte_source.h"
#include "fuzz_input.h"
#include "symbols/symbol_id_check.h"

using namespace qora::collector;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static const char* const places[] = {
      "sample.exe/6B25392D3000/sample.exe",
      "sample.pdb/35E29676E9CCD1B14C4C44205044422E1/sample.pdb",
      "sample.exe.debug/6B25392E7000/sample.exe.debug",
      "sample.exe.debug/E23FDFA0C157B784D6A0AD71DFC98BB91/sample.exe.debug",
  };
  const auto path = ParseStorePath(places[data[0] % 4]);
  QORA_REQUIRE(path);
  const qora::symbols::MemoryBytes bytes(data + 1, size - 1);
  const char* why = CheckSymbolFile(bytes, *path);
  if (!why) QORA_REQUIRE(StartsLikeSymbolFile(data + 1, size - 1, path->form));
  const char* again = CheckSymbolFile(bytes, *path);
  QORA_REQUIRE((why == nullptr) == (again == nullptr));
  return 0;
}
