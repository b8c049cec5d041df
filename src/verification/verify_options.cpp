#include "verification/verify_options.h"

#include "common/text/same_text.h"

namespace qora {

SwitchMeaning ApplyVerificationSwitch(const WideChar* argument, VerifyOptions& options) {
  if (SameText(argument, QORA_WIDE("-checksumSkip"))) {
    options.skip = true;
    return SwitchMeaning::ChecksumSkip;
  }
  if (SameText(argument, QORA_WIDE("-overrideModulePath"))) {
    options.expectingDirectory = true;
    return SwitchMeaning::ExpectDirectory;
  }
  if (options.expectingDirectory) {
    options.expectingDirectory = false;
    CopyBounded(options.overrideModulePath, argument);
    return SwitchMeaning::Directory;
  }
  return SwitchMeaning::Ignored;
}

void ModuleDirectory(const WideChar* modulePath, ModulePathText& directory) {
  uint32_t lastBackslash = 0;
  bool found = false;
  for (uint32_t i = 0; modulePath[i] != 0; ++i) {
    if (modulePath[i] == QORA_WIDE('\\')) {
      lastBackslash = i;
      found = true;
    }
  }
  EmptyText(directory);
  if (found) {
    AppendBounded(directory, modulePath, lastBackslash);
  }
}

}  // namespace qora
