// Arbitrary bytes as a PDB. Beyond the sanitizers' checks (no read outside the bytes, no allocation a
// count in them could size): an identity read gives a debug id that reads back into it.
#include <cstdint>

#include "common/symbols/pdb_reader.h"
#include "fuzz_input.h"

using namespace qora::symbols;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const PdbReading reading = ReadPdbIdentity(MemoryBytes(data, size));
  if (!reading.identity) {
    QORA_REQUIRE(*reading.error != '\0');
    return 0;
  }
  QORA_REQUIRE(size >= kPdbMagicBytes && HasPdbMagic(data, size));
  const auto parts = ParseDebugId(reading.identity->DebugId());
  QORA_REQUIRE(parts && parts->guid == reading.identity->guid && parts->age == reading.identity->age);
  return 0;
}
