#include "crash/win/capture_dump.h"

#include <dbghelp.h>

#include "client/client_event_name.h"
#include "common/protocol/crash_contract.h"
#include "crash/win/dumps_folder.h"
#include "crash/win/system_library.h"
#include "log/win/log.h"
#include "win/scoped_handle.h"

namespace qora {
namespace {

typedef BOOL(WINAPI* DumpWriter)(HANDLE, DWORD, HANDLE, MINIDUMP_TYPE, PMINIDUMP_EXCEPTION_INFORMATION,
                                 PMINIDUMP_USER_STREAM_INFORMATION, PMINIDUMP_CALLBACK_INFORMATION);
typedef BOOL(WINAPI* SymbolsStart)(HANDLE, PCWSTR, BOOL);
typedef BOOL(WINAPI* SymbolsEnd)(HANDLE);

struct DumpLibrary {
  bool tried;
  DumpWriter write;
  SymbolsStart startSymbols;
  SymbolsEnd endSymbols;
};

// dbghelp.dll, loaded at the first dump; its absence is logged once.
const DumpLibrary& Library() {
  static DumpLibrary library = {false, NULL, NULL, NULL};
  if (!library.tried) {
    library.tried = true;
    const HMODULE module = LoadSystemLibrary(L"dbghelp.dll");
    library.write = SystemEntry<DumpWriter>(module, "MiniDumpWriteDump");
    library.startSymbols = SystemEntry<SymbolsStart>(module, "SymInitializeW");
    library.endSymbols = SystemEntry<SymbolsEnd>(module, "SymCleanup");
    if (library.write == NULL) {
      Log("dbghelp.dll cannot be loaded, no crash dumps\n");
    }
  }
  return library;
}

// Writes the dump. A dump writer that does not know the process yet may first load the symbols of every
// module in it, which some take seconds for (Wine's does) while the client waits; made known to it
// without them, it writes only the dump. The dump holds no symbols either way.
BOOL WriteDump(const DumpLibrary& library, HANDLE process, DWORD processId, HANDLE file,
               MINIDUMP_EXCEPTION_INFORMATION* exception) {
  const bool known = library.startSymbols != NULL && library.endSymbols != NULL &&
                     library.startSymbols(process, NULL, FALSE);
  const BOOL written = library.write(process, processId, file, MiniDumpNormal, exception, NULL, NULL);
  const DWORD error = GetLastError();
  if (known) {
    library.endSymbols(process);
  }
  SetLastError(error);
  return written;
}

// What the client's crash handling left in its block: the crashing thread and the address of its
// exception pointers. A zero thread id when there is no block or nothing in it.
CrashInfoBlock ReadCrashInfo(DWORD processId) {
  CrashInfoBlock info = {0, 0, 0};
  EventNameText name;
  ScopedHandle mapping(OpenFileMappingA(FILE_MAP_READ, FALSE, BuildClientEventName(kCrashInfoBlockPrefix, processId, name)));
  if (!mapping.held()) {
    return info;
  }
  const void* view = MapViewOfFile(mapping.get(), FILE_MAP_READ, 0, 0, kCrashInfoBlockBytes);
  if (view == NULL) {
    return info;
  }
  CopyMemory(&info, view, sizeof info);
  UnmapViewOfFile(view);
  if (info.exceptionPointers == 0) {
    info.threadId = 0;
  }
  return info;
}

void NameDump(const ClientSession& session, const char* version, DumpNameText& name) {
  SYSTEMTIME now;
  GetSystemTime(&now);
  const DumpStamp stamp = {now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond, now.wMilliseconds};
  BuildDumpName(stamp, session, version, name);
}

// Drops the oldest of the agent's dumps until at most kKeptDumps are left.
void DropOldDumps(const DumpPathText& folder) {
  for (uint32_t round = 0; round < 2 * kKeptDumps; ++round) {
    DumpNameText oldest;
    uint32_t count = 0;
    if (!FindOldestDump(folder, L"", oldest, count) || count <= kKeptDumps) {
      return;
    }
    DumpPathText path;
    DumpFilePath(folder, oldest.chars, path);
    Log("removing the oldest crash dump ");
    LogWide(oldest.chars);
    Log("\n");
    if (!DeleteFileW(path.chars)) {
      return;
    }
  }
}

}  // namespace

bool CaptureClientDump(const MonitoredClient& client, const ClientSession& session, const char* version) {
  Log("taking a crash dump of process ");
  LogNumber(client.processId);
  Log("\n");
  if (client.processHandle == NULL || WaitForSingleObject(client.processHandle, 0) != WAIT_TIMEOUT) {
    Log("the client is gone, no crash dump\n");
    return false;
  }
  const DumpLibrary& library = Library();
  if (library.write == NULL) {
    return false;
  }
  DumpPathText folder;
  if (!PrepareDumpsFolder(folder)) {
    return false;
  }

  const CrashInfoBlock info = ReadCrashInfo(client.processId);
  MINIDUMP_EXCEPTION_INFORMATION exception = {};
  exception.ThreadId = info.threadId;
  exception.ExceptionPointers = reinterpret_cast<PEXCEPTION_POINTERS>(static_cast<uintptr_t>(info.exceptionPointers));
  exception.ClientPointers = TRUE;  // the address is the client's
  if (info.threadId != 0) {
    Log("crashing thread ");
    LogNumber(info.threadId);
    Log("\n");
  } else {
    Log("no exception information from the client\n");
  }

  DumpNameText name;
  NameDump(session, version, name);
  DumpPathText path;
  DumpFilePath(folder, name.chars, path);
  ScopedHandle file(CreateFileW(path.chars, GENERIC_READ | GENERIC_WRITE, 0, NULL, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, NULL));
  if (!file.held()) {
    Log("cannot create the crash dump file (");
    LogNumber(GetLastError());
    Log(")\n");
    return false;
  }
  const BOOL written =
      WriteDump(library, client.processHandle, client.processId, file.get(), info.threadId != 0 ? &exception : NULL);
  const DWORD error = GetLastError();
  const DWORD size = GetFileSize(file.get(), NULL);
  file.Close();
  if (!written) {
    Log("MiniDumpWriteDump failed (");
    LogNumber(error);
    Log(")\n");
    DeleteFileW(path.chars);
    return false;
  }
  Log("crash dump written: ");
  LogWide(name.chars);
  Log(", ");
  LogNumber(size);
  Log(" bytes\n");
  DropOldDumps(folder);
  return true;
}

}  // namespace qora
