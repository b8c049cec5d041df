// The manifest's directory from the agent's own program path: the text before the last backslash,
// empty without one. The platform hands at most 259 characters; longer paths are included to show the
// directory is cut at its capacity and never written past. Directory and file name give the path back.
#include <vector>

#include "fuzz_input.h"
#include "verification/verify_options.h"

namespace {

constexpr size_t kDirectoryLength = qora::kModulePathCapacity - 1;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qora::fuzz::FuzzInput input(data, size);
  const std::u16string path = qora::fuzz::UpToNul(input.WideText(2 * kDirectoryLength));
  const std::vector<char16_t> held = qora::fuzz::Terminated(path);

  qora::ModulePathText directory;
  for (WideChar& c : directory.chars) c = u'd';
  qora::ModuleDirectory(held.data(), directory);
  QORA_REQUIRE(qora::fuzz::HeldLength(directory.chars, qora::kModulePathCapacity) < qora::kModulePathCapacity);

  const size_t lastBackslash = path.rfind(u'\\');
  const std::u16string expected = lastBackslash == std::u16string::npos ? std::u16string() : path.substr(0, lastBackslash);
  const std::u16string got = directory.chars;
  QORA_REQUIRE(got == expected.substr(0, kDirectoryLength));
  if (lastBackslash != std::u16string::npos && expected.size() <= kDirectoryLength) {
    QORA_REQUIRE(got + u"\\" + path.substr(lastBackslash + 1) == path);
  }
  return 0;
}
