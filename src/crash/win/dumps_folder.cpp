#include "crash/win/dumps_folder.h"

#include "common/protocol/crash_contract.h"
#include "log/win/log.h"
#include "win/app_data_folder.h"
#include "win/scoped_handle.h"

namespace qora {

bool DumpsFolderPath(DumpPathText& folder) {
  wchar_t appData[MAX_PATH];
  ReadAppDataFolder(appData);
  EmptyText(folder);
  if (appData[0] == 0) {
    return false;
  }
  AppendBounded(folder, appData);
  return AppendBounded(folder, kDumpsFolderBelowAppData) == kAppendComplete;
}

bool PrepareDumpsFolder(DumpPathText& folder) {
  if (!DumpsFolderPath(folder)) {
    Log("no application data folder, no crash dump\n");
    return false;
  }
  // The QORA folder is the dumps folder's parent: it must be there.
  DumpPathText qora;
  CopyBounded(qora, folder.chars);
  for (int at = lstrlenW(qora.chars); at > 0; --at) {
    if (qora.chars[at - 1] == L'\\') {
      qora.chars[at - 1] = 0;
      break;
    }
  }
  const DWORD attributes = GetFileAttributesW(qora.chars);
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    Log("no QORA folder, no crash dump\n");
    return false;
  }
  if (!CreateDirectoryW(folder.chars, NULL) && GetLastError() != ERROR_ALREADY_EXISTS) {
    Log("cannot create the crash dump folder (");
    LogNumber(GetLastError());
    Log(")\n");
    return false;
  }
  return true;
}

void DumpFilePath(const DumpPathText& folder, const wchar_t* name, DumpPathText& path) {
  CopyBounded(path, folder.chars);
  AppendBounded(path, L"\\");
  AppendBounded(path, name);
}

bool FindOldestDump(const DumpPathText& folder, const wchar_t* after, DumpNameText& oldest, uint32_t& count) {
  count = 0;
  EmptyText(oldest);
  DumpPathText pattern;
  DumpFilePath(folder, kDumpNamePattern, pattern);
  WIN32_FIND_DATAW found;
  ScopedFind search(FindFirstFileW(pattern.chars, &found));
  if (!search.held()) {
    return false;
  }
  bool any = false;
  do {
    DumpNameFields fields;
    if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 || !ParseDumpName(found.cFileName, fields)) {
      continue;  // not one of the agent's dumps
    }
    ++count;
    if (!DumpNameBefore(after, found.cFileName)) {
      continue;
    }
    if (!any || DumpNameBefore(found.cFileName, oldest.chars)) {
      CopyBounded(oldest, found.cFileName);
      any = true;
    }
  } while (FindNextFileW(search.get(), &found));
  return any;
}

}  // namespace qora
