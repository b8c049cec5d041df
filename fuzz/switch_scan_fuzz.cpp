// The agent's own arguments as install verification scans them, against a plain model of the rules:
// "-checksumSkip" sets skip, "-overrideModulePath" expects a directory, the next other argument is that
// directory (cut at 260 characters), and everything else is passed over.
#include <vector>

#include "fuzz_input.h"
#include "verification/verify_options.h"

namespace {

constexpr size_t kDirectoryLength = qora::kModulePathCapacity - 1;

std::u16string NextArgument(qora::fuzz::FuzzInput& input) {
  switch (input.Byte() & 7) {
    case 0:
      return u"-checksumSkip";
    case 1:
      return u"-overrideModulePath";
    default:
      return qora::fuzz::UpToNul(input.WideText(400));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qora::fuzz::FuzzInput input(data, size);
  qora::VerifyOptions options = {};
  bool skip = false;
  bool expecting = false;
  std::u16string directory;
  // A command line of a few dozen arguments shows every order of the switches; more only repeat them.
  for (int count = 0; count < 48 && !input.empty(); ++count) {
    const std::u16string argument = NextArgument(input);
    const std::vector<char16_t> held = qora::fuzz::Terminated(argument);
    const qora::SwitchMeaning meaning = qora::ApplyVerificationSwitch(held.data(), options);

    qora::SwitchMeaning expected = qora::SwitchMeaning::Ignored;
    if (argument == u"-checksumSkip") {
      skip = true;
      expected = qora::SwitchMeaning::ChecksumSkip;
    } else if (argument == u"-overrideModulePath") {
      expecting = true;
      expected = qora::SwitchMeaning::ExpectDirectory;
    } else if (expecting) {
      expecting = false;
      directory = argument.substr(0, kDirectoryLength);
      expected = qora::SwitchMeaning::Directory;
    }
    QORA_REQUIRE(meaning == expected);
    QORA_REQUIRE(options.skip == skip);
    QORA_REQUIRE(options.expectingDirectory == expecting);
    QORA_REQUIRE(qora::fuzz::HeldLength(options.overrideModulePath.chars, qora::kModulePathCapacity) <
                 qora::kModulePathCapacity);
    QORA_REQUIRE(std::u16string(options.overrideModulePath.chars) == directory);
  }
  return 0;
}
