#include "crash/win/system_library.h"

#include "common/text/bounded_text.h"

namespace qora {

HMODULE LoadSystemLibrary(const wchar_t* name) {
  BoundedText<wchar_t, MAX_PATH + 32> path;
  const UINT length = GetSystemDirectoryW(path.chars, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) {
    return NULL;
  }
  AppendBounded(path, L"\\");
  if (AppendBounded(path, name) != kAppendComplete) {
    return NULL;
  }
  return LoadLibraryW(path.chars);
}

}  // namespace qora
