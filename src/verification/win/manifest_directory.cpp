#include "verification/win/manifest_directory.h"

#include <windows.h>

#include "log/win/log.h"

namespace qora {
namespace {

constexpr DWORD kModuleFileCapacity = MAX_PATH;

}  // namespace

void EnterManifestDirectory(const ModulePathText& overrideModulePath) {
  if (overrideModulePath.chars[0] != 0) {
    Log("overriding module path with ");
    LogWide(overrideModulePath.chars);
    Log("\n");
    SetCurrentDirectoryW(overrideModulePath.chars);
    return;
  }
  wchar_t modulePath[kModuleFileCapacity];
  const DWORD length = GetModuleFileNameW(NULL, modulePath, kModuleFileCapacity);
  if (length == 0 || length >= kModuleFileCapacity) {
    modulePath[0] = 0;  // no path, or a cut one that would name another directory
  }
  ModulePathText moduleDirectory;
  ModuleDirectory(modulePath, moduleDirectory);
  SetCurrentDirectoryW(moduleDirectory.chars);
  Log("CompareChecksum module path: ");
  LogWide(moduleDirectory.chars);
  Log("\n");
}

}  // namespace qora
