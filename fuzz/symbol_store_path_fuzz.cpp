// Arbitrary text as the part of a request's path after "/symbols/". Whatever the store takes is a
// canonical place: safe names (no slash, NUL, "..", leading dot), an id of its form, and a text that
// reads back into the same place.
#include <cstdint>
#include <string>

#include "fuzz_input.h"
#include "common/symbols/store_path.h"

using namespace qora::symbols;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string request(reinterpret_cast<const char*>(data), size);
  const auto path = ParseStorePath(request);
  if (!path) return 0;
  QORA_REQUIRE(IsSymbolFileName(path->name));
  QORA_REQUIRE(path->name.find_first_of("/\\%\0", 0, 4) == std::string::npos);
  QORA_REQUIRE(path->name.find("..") == std::string::npos && path->name[0] != '.');
  QORA_REQUIRE(path->id.size() == request.size() - 2 * path->name.size() - 2);
  QORA_REQUIRE(path->form == (path->id.size() <= 16 ? SymbolIdForm::kCodeId : SymbolIdForm::kDebugId));
  const auto again = ParseStorePath(path->Relative());
  QORA_REQUIRE(again && *again == *path && again->Relative() == path->Relative());
  return 0;
}
