/* The client kit's side of the crash dump handshake, from a C program, with this program playing the
 * agent: the crash information block, the wait for "dump taken" only where such an event exists, and
 * the last-chance filter in the chain once however many threads install it at the same time. Exits
 * with the number of failed checks. */
#include <stdio.h>
#include <string.h>

#include "c_checks.h"
#include "qora_client_kit.h"

/* The block as the agent reads it: a 32-bit thread id, four zero bytes, a 64-bit address. */
typedef struct Block {
  DWORD threadId;
  DWORD reserved;
  ULONGLONG exceptionPointers;
} Block;

static void Name(char* name, const char* prefix) {
  sprintf(name, "%s-%lu", prefix, (unsigned long)GetCurrentProcessId());
}

static Block ReadBlock(void) {
  Block block;
  char name[96];
  HANDLE mapping;
  const void* view;
  memset(&block, 0xEE, sizeof block);
  Name(name, "QORA_crash_info");
  mapping = OpenFileMappingA(FILE_MAP_READ, FALSE, name);
  if (mapping == NULL) return block;
  view = MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, sizeof block);
  if (view != NULL) {
    memcpy(&block, view, sizeof block);
    UnmapViewOfFile(view);
  }
  CloseHandle(mapping);
  return block;
}

/* ---- the agent that takes dumps, on a thread of its own ---- */
typedef struct Agent {
  HANDLE caughtCrash;
  HANDLE dumpTaken;
  Block seen;
  volatile LONG dumped; /* set just before "dump taken" */
} Agent;

static DWORD WINAPI RunAgent(LPVOID context) {
  Agent* agent = (Agent*)context;
  if (WaitForSingleObject(agent->caughtCrash, 30000) != WAIT_OBJECT_0) return 1;
  ResetEvent(agent->caughtCrash);
  agent->seen = ReadBlock();
  Sleep(200); /* the client must still be waiting after this */
  InterlockedExchange(&agent->dumped, 1);
  SetEvent(agent->dumpTaken);
  return 0;
}

static void CheckHandshake(const QoraClientEvents* events) {
  EXCEPTION_RECORD record;
  CONTEXT context;
  EXCEPTION_POINTERS pointers;
  char name[96];
  Agent agent;
  HANDLE thread;
  ULONGLONG started;

  memset(&record, 0, sizeof record);
  memset(&context, 0, sizeof context);
  record.ExceptionCode = EXCEPTION_ACCESS_VIOLATION;
  pointers.ExceptionRecord = &record;
  pointers.ContextRecord = &context;

  /* Without an agent that takes dumps there is no "dump taken" event: no wait at all (the wait would be
   * ten seconds). */
  started = GetTickCount64();
  CHECK(QoraSignalCaughtCrashWithException(events, &pointers));
  CHECK(GetTickCount64() - started < 5000);
  {
    const Block block = ReadBlock();
    CHECK(block.threadId == GetCurrentThreadId());
    CHECK(block.reserved == 0);
    CHECK(block.exceptionPointers == (ULONGLONG)(ULONG_PTR)&pointers);
  }
  /* Without exception pointers the block says there is nothing. */
  CHECK(QoraSignalCaughtCrash(events));
  CHECK(ReadBlock().threadId == 0);

  /* With one: the agent finds the block filled in when the event comes, and the call returns only once
   * the dump is taken. */
  Name(name, "QORA_caught_crash");
  agent.caughtCrash = OpenEventA(SYNCHRONIZE | EVENT_MODIFY_STATE, FALSE, name);
  Name(name, "QORA_dump_taken");
  agent.dumpTaken = CreateEventA(NULL, TRUE, TRUE, name); /* set by an earlier dump: the kit resets it first */
  agent.dumped = 0;
  CHECK(agent.caughtCrash != NULL && agent.dumpTaken != NULL);
  ResetEvent(agent.caughtCrash);
  thread = CreateThread(NULL, 0, RunAgent, &agent, 0, NULL);
  CHECK(QoraSignalCaughtCrashWithException(events, &pointers));
  CHECK(InterlockedCompareExchange(&agent.dumped, 1, 1) == 1);
  CHECK(WaitForSingleObject(thread, 30000) == WAIT_OBJECT_0);
  CHECK(agent.seen.threadId == GetCurrentThreadId());
  CHECK(agent.seen.exceptionPointers == (ULONGLONG)(ULONG_PTR)&pointers);
  CloseHandle(thread);
  CloseHandle(agent.caughtCrash);
  CloseHandle(agent.dumpTaken);
}

/* ---- the filter installed from several threads at once ---- */
static volatile LONG ownFilterRuns = 0;

static LONG WINAPI OwnFilter(EXCEPTION_POINTERS* exception) {
  (void)exception;
  InterlockedIncrement(&ownFilterRuns);
  return EXCEPTION_EXECUTE_HANDLER;
}

typedef struct Installer {
  HANDLE go;
  const QoraClientEvents* events;
} Installer;

static DWORD WINAPI Install(LPVOID context) {
  const Installer* installer = (const Installer*)context;
  WaitForSingleObject(installer->go, 30000);
  return QoraInstallLastChanceFilter(installer->events) ? 0 : 1;
}

static void CheckInstalledOnce(const QoraClientEvents* events) {
  enum { kThreads = 8 };
  HANDLE threads[kThreads];
  Installer installer;
  LPTOP_LEVEL_EXCEPTION_FILTER top;
  EXCEPTION_RECORD record;
  CONTEXT context;
  EXCEPTION_POINTERS pointers;
  char name[96];
  HANDLE lastChance;
  int i;

  SetUnhandledExceptionFilter(OwnFilter);
  installer.go = CreateEventA(NULL, TRUE, FALSE, NULL);
  installer.events = events;
  for (i = 0; i < kThreads; ++i) threads[i] = CreateThread(NULL, 0, Install, &installer, 0, NULL);
  SetEvent(installer.go);
  for (i = 0; i < kThreads; ++i) {
    DWORD code = 1;
    CHECK(WaitForSingleObject(threads[i], 30000) == WAIT_OBJECT_0);
    GetExitCodeThread(threads[i], &code);
    CHECK(code == 0);
    CloseHandle(threads[i]);
  }
  CloseHandle(installer.go);

  /* The chain as it stands: the kit's filter on top, handing on to the client's own once, and to
   * nothing else. A kit filter in the chain twice would hand on to itself. */
  top = SetUnhandledExceptionFilter(NULL);
  SetUnhandledExceptionFilter(top);
  CHECK(top != NULL && top != OwnFilter);
  memset(&record, 0, sizeof record);
  memset(&context, 0, sizeof context);
  record.ExceptionCode = EXCEPTION_ACCESS_VIOLATION;
  pointers.ExceptionRecord = &record;
  pointers.ContextRecord = &context;
  Name(name, "QORA_last_chance_exception");
  lastChance = OpenEventA(SYNCHRONIZE | EVENT_MODIFY_STATE, FALSE, name);
  CHECK(lastChance != NULL);
  ResetEvent(lastChance);
  if (top != NULL) CHECK(top(&pointers) == EXCEPTION_EXECUTE_HANDLER);
  CHECK(ownFilterRuns == 1);
  CHECK(WaitForSingleObject(lastChance, 0) == WAIT_OBJECT_0);
  CHECK(ReadBlock().threadId == GetCurrentThreadId());
  CloseHandle(lastChance);
  SetUnhandledExceptionFilter(NULL);
}

int main(void) {
  QoraClientEvents events;
  CHECK(QoraOpenClientEvents(&events));
  CheckHandshake(&events);
  CheckInstalledOnce(&events);
  QoraCloseClientEvents(&events);
  printf("%d failed checks\n", failures);
  return failures;
}
