// The client kit. It stands alone: the names it shares with the agent are its own copy (kit_names.h),
// held against the agent's by a test of the project.
#include "qora_client_kit.h"

#include <shlobj.h>

#include "kit_names.h"

namespace {

using qora::kit::kDecimalCapacity;
using qora::kit::kEventNameCapacity;
using qora::kit::kLongestId;

constexpr int kRenameAttempts = 50;
constexpr DWORD kRenamePauseMillis = 10;
// The session file's path and its temporary file's: the folder (at most MAX_PATH - 1 characters), the
// file's place below it, and ".<process id>.tmp".
constexpr size_t kPathCapacity = 521;

// A path being built: appending cuts at the capacity, which the kit's paths never reach.
struct Path {
  wchar_t chars[kPathCapacity];
  size_t length;
};

void Append(Path& path, const wchar_t* text) {
  for (; *text != 0 && path.length + 1 < kPathCapacity; ++text) {
    path.chars[path.length++] = *text;
  }
  path.chars[path.length] = 0;
}

void Start(Path& path, const wchar_t* text) {
  path.length = 0;
  path.chars[0] = 0;
  Append(path, text);
}

HANDLE OpenEvent(const char* prefix) {
  char name[kEventNameCapacity];
  qora::kit::BuildEventName(prefix, GetCurrentProcessId(), name);
  return CreateEventA(NULL, TRUE, FALSE, name);
}

BOOL SetHeld(HANDLE event) { return event != NULL && SetEvent(event); }

void CloseHeld(HANDLE& event) {
  if (event != NULL) CloseHandle(event);
  event = NULL;
}

bool IsId(const char* id) {
  if (id == NULL) return false;
  size_t digits = 0;
  for (; id[digits] != 0; ++digits) {
    if (id[digits] < '0' || id[digits] > '9' || digits == kLongestId) return false;
  }
  return digits > 0;
}

void AppendIdLine(const char* id, char* bytes, DWORD& count) {
  for (const char* digit = id; *digit != 0; ++digit) bytes[count++] = *digit;
  bytes[count++] = '\n';
}

// Set-up that runs once whichever threads ask for it at the same time: 0 not begun, 1 under way, 2 done.
// The thread that claims it does the work; the others wait until it is done, so that every caller
// returns with the set-up in place.
bool ClaimOnce(volatile LONG& state) {
  if (InterlockedCompareExchange(&state, 1, 0) == 0) return true;
  while (InterlockedCompareExchange(&state, 2, 2) != 2) Sleep(0);
  return false;
}

void EndOnce(volatile LONG& state) { InterlockedExchange(&state, 2); }

HANDLE OpenNamedEvent(const char* prefix, DWORD access) {
  char name[kEventNameCapacity];
  qora::kit::BuildEventName(prefix, GetCurrentProcessId(), name);
  return ::OpenEventA(access, FALSE, name);
}

// The crash information block, mapped for the life of the process: an agent that takes dumps reads it
// while the crashing thread waits for the dump.
volatile LONG crashInfoState = 0;
qora::kit::CrashInfoBlock* volatile crashInfo = NULL;

void SetUpCrashInfo() {
  if (!ClaimOnce(crashInfoState)) return;
  char name[kEventNameCapacity];
  qora::kit::BuildEventName(qora::kit::kCrashInfoBlockPrefix, GetCurrentProcessId(), name);
  HANDLE mapping = CreateFileMappingA(INVALID_HANDLE_VALUE, NULL, PAGE_READWRITE, 0,
                                     static_cast<DWORD>(qora::kit::kCrashInfoBlockBytes), name);
  if (mapping != NULL) {
    crashInfo = static_cast<qora::kit::CrashInfoBlock*>(
        MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, qora::kit::kCrashInfoBlockBytes));
  }
  EndOnce(crashInfoState);
}

// Hands a crash to the agent: the block filled in, the event set, and, when an agent that takes dumps
// is there, a wait of bounded length for its dump, so that the process is still whole while it is taken.
// Without such an agent there is no "dump taken" event, and nothing waits.
BOOL SignalCrash(HANDLE event, EXCEPTION_POINTERS* exception) {
  if (event == NULL) return FALSE;
  HANDLE dumpTaken = OpenNamedEvent(qora::kit::kDumpTakenEventPrefix, SYNCHRONIZE | EVENT_MODIFY_STATE);
  if (dumpTaken != NULL) ResetEvent(dumpTaken);  // a dump of an earlier caught crash is not this one's
  qora::kit::CrashInfoBlock* block = crashInfo;
  if (block != NULL) {
    block->threadId = 0;
    block->reserved = 0;
    block->exceptionPointers = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(exception));
    block->threadId = exception != NULL ? GetCurrentThreadId() : 0;
  }
  const BOOL set = SetEvent(event);
  if (dumpTaken != NULL) {
    if (set) WaitForSingleObject(dumpTaken, qora::kit::kDumpTakenWaitMillis);
    CloseHandle(dumpTaken);
  }
  return set;
}

// What the last-chance filter needs when a crash comes: fixed places, since nothing may be allocated then.
HANDLE volatile lastChanceEvent = NULL;
LPTOP_LEVEL_EXCEPTION_FILTER volatile previousFilter = NULL;
volatile LONG filterState = 0;

LONG WINAPI LastChanceFilter(EXCEPTION_POINTERS* exception) {
  SignalCrash(lastChanceEvent, exception);
  LPTOP_LEVEL_EXCEPTION_FILTER previous = previousFilter;
  return previous != NULL ? previous(exception) : EXCEPTION_CONTINUE_SEARCH;
}

bool WriteWhole(const wchar_t* path, const char* bytes, DWORD count) {
  HANDLE file = CreateFileW(path, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  const bool ok = WriteFile(file, bytes, count, &written, NULL) && written == count;
  const DWORD error = GetLastError();
  CloseHandle(file);
  SetLastError(error);
  return ok;
}

// Replaces the session file. The agent opens it for a moment once per poll, and a rename that meets its
// handle is refused; a few more tries always find the file free.
bool Replace(const wchar_t* from, const wchar_t* to) {
  for (int attempt = 1;; ++attempt) {
    if (MoveFileExW(from, to, MOVEFILE_REPLACE_EXISTING)) return true;
    if (attempt == kRenameAttempts) return false;
    Sleep(kRenamePauseMillis);
  }
}

}  // namespace

extern "C" {

BOOL QoraOpenClientEvents(QoraClientEvents* events) {
  events->cleanShutdown = OpenEvent(qora::kit::kCleanShutdownEventPrefix);
  events->caughtCrash = OpenEvent(qora::kit::kCaughtCrashEventPrefix);
  events->lastChanceException = OpenEvent(qora::kit::kLastChanceExceptionEventPrefix);
  SetUpCrashInfo();
  return events->cleanShutdown != NULL && events->caughtCrash != NULL && events->lastChanceException != NULL;
}

BOOL QoraSignalCleanShutdown(const QoraClientEvents* events) { return SetHeld(events->cleanShutdown); }
BOOL QoraSignalCaughtCrash(const QoraClientEvents* events) { return SignalCrash(events->caughtCrash, NULL); }
BOOL QoraSignalCaughtCrashWithException(const QoraClientEvents* events, EXCEPTION_POINTERS* exception) {
  SetUpCrashInfo();
  return SignalCrash(events->caughtCrash, exception);
}
BOOL QoraSignalLastChanceException(const QoraClientEvents* events) { return SetHeld(events->lastChanceException); }

void QoraCloseClientEvents(QoraClientEvents* events) {
  if (lastChanceEvent == events->lastChanceException) lastChanceEvent = NULL;
  CloseHeld(events->cleanShutdown);
  CloseHeld(events->caughtCrash);
  CloseHeld(events->lastChanceException);
}

QoraSessionResult QoraWriteSessionFile(const char* csid, const char* cid) {
  if (!IsId(csid) || !IsId(cid)) return QORA_SESSION_BAD_ID;
  wchar_t folder[MAX_PATH] = L"";
  if (!SHGetSpecialFolderPathW(NULL, folder, CSIDL_APPDATA, FALSE) || folder[0] == 0) return QORA_SESSION_NO_FOLDER;

  Path path;
  Start(path, folder);
  const size_t folderLength = path.length;
  Append(path, qora::kit::kSessionFileBelowAppData);

  // The agent never creates its folder; the client may be the first to need it. It is the session
  // file's path up to its last backslash.
  Path qoraFolder;
  Start(qoraFolder, path.chars);
  for (size_t at = qoraFolder.length; at > folderLength; --at) {
    if (qoraFolder.chars[at - 1] == L'\\') {
      qoraFolder.length = at - 1;
      qoraFolder.chars[qoraFolder.length] = 0;
      break;
    }
  }
  CreateDirectoryW(qoraFolder.chars, NULL);

  // A name of this process alone, so two clients never write into each other's temporary file.
  wchar_t processId[kDecimalCapacity];
  qora::kit::FormatDecimal(GetCurrentProcessId(), processId);
  Path temporary;
  Start(temporary, path.chars);
  Append(temporary, L".");
  Append(temporary, processId);
  Append(temporary, L".tmp");

  char bytes[2 * kLongestId + 2];
  DWORD count = 0;
  AppendIdLine(csid, bytes, count);
  AppendIdLine(cid, bytes, count);
  if (!WriteWhole(temporary.chars, bytes, count) || !Replace(temporary.chars, path.chars)) {
    const DWORD error = GetLastError();
    DeleteFileW(temporary.chars);
    SetLastError(error);
    return QORA_SESSION_WRITE_FAILED;
  }
  return QORA_SESSION_WRITTEN;
}

BOOL QoraInstallLastChanceFilter(const QoraClientEvents* events) {
  SetUpCrashInfo();
  lastChanceEvent = events->lastChanceException;
  if (ClaimOnce(filterState)) {
    previousFilter = SetUnhandledExceptionFilter(LastChanceFilter);
    EndOnce(filterState);
  }
  return lastChanceEvent != NULL;
}

}  // extern "C"
