#include <windows.h>
#include <shlobj.h>

#include "common/text/format_decimal.h"
#include "log/log_path.h"
#include "log/win/log.h"
#include "win/scoped_handle.h"

namespace qora {
namespace {

constexpr uint32_t kOpenFailureLineCapacity = 261;

// True until the process first tries to open the log file. That first open empties the file, so every
// start of the agent begins a fresh log; every later piece is appended.
bool firstLogOpen = true;

void ReportOpenFailure(DWORD error, const LogPathText& path) {
  BoundedText<char, kOpenFailureLineCapacity> line;
  DecimalText decimal;
  CopyBounded(line, "cannot open file, error code: ");
  AppendBounded(line, FormatDecimal(error, decimal));
  OutputDebugStringA(line.chars);
  CopyBounded(line, "log file: ");
  AppendBounded(line, path.chars);
  OutputDebugStringA(line.chars);
}

}  // namespace

void AppendToLogFile(const char* text) {
  char appDataFolder[MAX_PATH];
  appDataFolder[0] = 0;
  if (!SHGetSpecialFolderPathA(NULL, appDataFolder, CSIDL_APPDATA, FALSE)) {
    appDataFolder[0] = 0;
  }
  appDataFolder[MAX_PATH - 1] = 0;

  LogPathText path;
  if (!BuildLogPath(appDataFolder, path)) {
    return;  // no folder, or a path too long to hold: this piece stays out of the file
  }

  const bool emptyFirst = firstLogOpen;
  firstLogOpen = false;
  ScopedHandle file(CreateFileA(path.chars, emptyFirst ? GENERIC_WRITE : FILE_APPEND_DATA, FILE_SHARE_READ, NULL,
                                emptyFirst ? CREATE_ALWAYS : OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL));
  if (!file.held()) {
    ReportOpenFailure(GetLastError(), path);
    return;
  }
  DWORD written = 0;
  WriteFile(file.get(), text, static_cast<DWORD>(lstrlenA(text)), &written, NULL);
}

}  // namespace qora
