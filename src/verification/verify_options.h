#pragma once

#include <stdint.h>

#include "common/text/bounded_text.h"

namespace qora {

constexpr uint32_t kModulePathCapacity = 261;
typedef BoundedText<WideChar, kModulePathCapacity> ModulePathText;

// What the agent's own switches ask of install verification, built afresh on every run.
struct VerifyOptions {
  bool skip;                           // "-checksumSkip"
  bool expectingDirectory;             // "-overrideModulePath" seen, its directory not yet
  ModulePathText overrideModulePath;   // the manifest's directory; empty: the agent's own
};

enum class SwitchMeaning { ChecksumSkip, ExpectDirectory, Directory, Ignored };

// Applies one of the agent's arguments to the options and says what it was taken for.
SwitchMeaning ApplyVerificationSwitch(const WideChar* argument, VerifyOptions& options);

// The directory part of a module path: the text before its last backslash, empty without one.
void ModuleDirectory(const WideChar* modulePath, ModulePathText& directory);

}  // namespace qora
