#include "support/app_data_override.h"

#include <windows.h>

namespace qora::test {
namespace {

const wchar_t kUserShellFolders[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";
const wchar_t kAppData[] = L"AppData";
// What a fresh prefix holds, put back should the old value be unreadable.
const wchar_t kDefaultAppData[] = L"%USERPROFILE%\\AppData\\Roaming";

void SetAppData(const std::wstring& value) {
  RegSetKeyValueW(HKEY_CURRENT_USER, kUserShellFolders, kAppData, REG_EXPAND_SZ, value.c_str(),
                  static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
}

}  // namespace

AppDataOverride::AppDataOverride(const std::wstring& folder) : previous_(kDefaultAppData) {
  wchar_t value[MAX_PATH] = L"";
  DWORD size = sizeof value;
  if (RegGetValueW(HKEY_CURRENT_USER, kUserShellFolders, kAppData, RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ |
                   RRF_NOEXPAND, NULL, value, &size) == ERROR_SUCCESS) {
    previous_ = value;
  }
  SetAppData(folder);
}

AppDataOverride::~AppDataOverride() { SetAppData(previous_); }

}  // namespace qora::test
