// Arbitrary bytes as an uploaded symbol file, checked against an id taken from the input's first byte
// (one of the fixtures' ids, of both forms), beside a stored image whose debug link names the file with
// the CRC-32 it is taken to have (so that a debug file of another time stamp can pass). Beyond the
// sanitizers' checks: a file that starts unlike its kind is never accepted, and the check gives the
// same answer twice.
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
      "sample.exe.debug/6B49D2CB7000/sample.exe.debug",  // tools/symbols/tests/fixtures/stamps-differ
  };
  const auto path = ParseStorePath(places[data[0] % 5]);
  QORA_REQUIRE(path);
  // The stamps-differ image as the store would read it.
  qora::symbols::PeImage image;
  image.machine = 0x8664;
  image.timeDateStamp = 0x6B49D2CB;
  image.sizeOfImage = 0x7000;
  image.debugLink = qora::symbols::DebugLink{"sample.exe.debug", 0xA804C644};
  const DebugLinkWitness witness{0xA804C644, [&image] { return std::vector<qora::symbols::PeImage>{image}; }};
  const qora::symbols::MemoryBytes bytes(data + 1, size - 1);
  const char* why = CheckSymbolFile(bytes, *path, witness);
  if (!why) QORA_REQUIRE(StartsLikeSymbolFile(data + 1, size - 1, path->form));
  const char* again = CheckSymbolFile(bytes, *path, witness);
  QORA_REQUIRE((why == nullptr) == (again == nullptr));
  return 0;
}
