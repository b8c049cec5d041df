#include "reporting/win/session_file.h"

#include <windows.h>

#include "log/win/log.h"
#include "win/app_data_folder.h"
#include "win/scoped_handle.h"

namespace qora {

void ClientSessionPath(SessionPathText& path) {
  wchar_t appDataFolder[MAX_PATH];
  ReadAppDataFolder(appDataFolder);
  BuildClientSessionPath(appDataFolder, path);
}

void DeleteStaleClientSession() {
  SessionPathText path;
  ClientSessionPath(path);
  if (path.chars[0] != 0) {
    DeleteFileW(path.chars);
  }
}

namespace {

// Reads the session file's first bytes and echoes them to the log. The file is closed before the
// caller parses them.
bool ReadSessionBytes(const SessionPathText& path, char (&bytes)[kSessionReadBytes + 1], DWORD& count) {
  // Full sharing: the agent's short look must never stop the client from rewriting the file.
  ScopedHandle file(CreateFileW(path.chars, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                NULL, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL));
  if (!file.held()) {
    return false;
  }
  if (!ReadFile(file.get(), bytes, kSessionReadBytes, &count, NULL) || count > kSessionReadBytes) {
    return false;
  }
  bytes[count] = 0;

  // The echo shows the bytes up to the first NUL; the parse goes by the count.
  Log("BEGIN BUFFER:");
  Log(bytes);
  Log(":END BUFFER\n");
  return true;
}

}  // namespace

bool ReadClientSession(ClientSession& session) {
  SessionPathText path;
  ClientSessionPath(path);
  if (path.chars[0] == 0) {
    return false;
  }
  char bytes[kSessionReadBytes + 1];
  DWORD count = 0;
  if (!ReadSessionBytes(path, bytes, count)) {
    return false;
  }
  return ParseClientSession(bytes, count, session);
}

}  // namespace qora
