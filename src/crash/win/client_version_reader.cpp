#include "crash/win/client_version_reader.h"

#include "crash/win/system_library.h"
#include "log/win/log.h"

namespace qora {
namespace {

typedef BOOL(WINAPI* ImageNameQuery)(HANDLE, DWORD, LPWSTR, PDWORD);
typedef DWORD(WINAPI* VersionInfoSize)(LPCWSTR, LPDWORD);
typedef BOOL(WINAPI* VersionInfo)(LPCWSTR, DWORD, DWORD, LPVOID);
typedef BOOL(WINAPI* VersionValue)(LPCVOID, LPCWSTR, LPVOID*, PUINT);

struct VersionLibrary {
  bool tried;
  VersionInfoSize infoSize;
  VersionInfo info;
  VersionValue value;
};

// Loaded once; its absence is logged once.
VersionLibrary& Library() {
  static VersionLibrary library = {false, NULL, NULL, NULL};
  if (!library.tried) {
    library.tried = true;
    const HMODULE module = LoadSystemLibrary(L"version.dll");
    library.infoSize = SystemEntry<VersionInfoSize>(module, "GetFileVersionInfoSizeW");
    library.info = SystemEntry<VersionInfo>(module, "GetFileVersionInfoW");
    library.value = SystemEntry<VersionValue>(module, "VerQueryValueW");
    if (library.infoSize == NULL || library.info == NULL || library.value == NULL) {
      Log("version.dll cannot be loaded, the client's version stays unknown\n");
    }
  }
  return library;
}

// A version resource larger than this is not read: the agent holds no heap.
constexpr DWORD kVersionInfoBytes = 16384;
unsigned char versionInfo[kVersionInfoBytes];

bool ReadVersion(const wchar_t* program, ClientVersionText& version) {
  VersionLibrary& library = Library();
  if (library.infoSize == NULL || library.info == NULL || library.value == NULL) {
    return false;
  }
  DWORD unused = 0;
  const DWORD size = library.infoSize(program, &unused);
  if (size == 0 || size > kVersionInfoBytes || !library.info(program, 0, size, versionInfo)) {
    return false;
  }
  void* fixed = NULL;
  UINT fixedSize = 0;
  if (!library.value(versionInfo, L"\\", &fixed, &fixedSize) || fixed == NULL || fixedSize < sizeof(VS_FIXEDFILEINFO)) {
    return false;
  }
  const VS_FIXEDFILEINFO* info = static_cast<const VS_FIXEDFILEINFO*>(fixed);
  if (info->dwSignature != 0xFEEF04BD) {
    return false;
  }
  FormatFileVersion(info->dwFileVersionMS, info->dwFileVersionLS, version);
  return true;
}

}  // namespace

void ReadClientVersion(HANDLE process, ClientVersionText& version) {
  EmptyText(version);
  if (process == NULL) {
    return;
  }
  // Looked up at run time: the call is missing from the oldest systems the agent starts on.
  const ImageNameQuery imageName =
      SystemEntry<ImageNameQuery>(GetModuleHandleW(L"kernel32.dll"), "QueryFullProcessImageNameW");
  wchar_t program[MAX_PATH + 1];
  DWORD length = MAX_PATH;
  if (imageName == NULL || !imageName(process, 0, program, &length)) {
    Log("cannot find the client's program, its version stays unknown\n");
    return;
  }
  if (!ReadVersion(program, version)) {
    EmptyText(version);
    Log("the client's program has no version\n");
    return;
  }
  Log("client version: ");
  Log(version.chars);
  Log("\n");
}

}  // namespace qora
