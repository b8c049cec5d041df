#pragma once

#include <windows.h>

namespace qora {

// A DLL of the system folder, loaded at run time and only from there, so that the agent still starts
// where it is missing and no DLL beside the agent can stand in for it. NULL when it cannot be loaded.
HMODULE LoadSystemLibrary(const wchar_t* name);

// An entry of a loaded DLL as the function type the caller names. NULL when it is not there.
template <typename Function>
Function SystemEntry(HMODULE library, const char* name) {
  if (library == NULL) {
    return NULL;
  }
  return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(library, name)));
}

}  // namespace qora
