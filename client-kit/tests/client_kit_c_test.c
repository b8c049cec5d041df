/* The client kit from a C program: the header compiles as C, and each call does what the agent relies
 * on. Exits with the number of failed checks. */
#include <shlobj.h>
#include <stdio.h>
#include <string.h>

#include "c_checks.h"
#include "qora_client_kit.h"

/* The event as the agent sees it: opened by its name, apart from the kit's handle. */
static HANDLE AgentSide(const char* prefix) {
  char name[96];
  sprintf(name, "%s-%lu", prefix, (unsigned long)GetCurrentProcessId());
  return OpenEventA(SYNCHRONIZE | EVENT_MODIFY_STATE, FALSE, name);
}

static void CheckSignal(const char* prefix, BOOL (*signal)(const QoraClientEvents*), const QoraClientEvents* events) {
  HANDLE agent = AgentSide(prefix);
  CHECK(agent != NULL);
  CHECK(WaitForSingleObject(agent, 0) == WAIT_TIMEOUT);
  CHECK(signal(events));
  CHECK(WaitForSingleObject(agent, 0) == WAIT_OBJECT_0);
  CHECK(WaitForSingleObject(agent, 0) == WAIT_OBJECT_0); /* manual reset: it stays set until the agent resets it */
  if (agent != NULL) CloseHandle(agent);
}

static void ReadSessionFile(char* bytes, DWORD capacity, DWORD* count) {
  char path[MAX_PATH + 32];
  HANDLE file;
  SHGetSpecialFolderPathA(NULL, path, CSIDL_APPDATA, FALSE);
  strcat(path, "\\QORA\\client_session.txt");
  *count = 0;
  file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
  if (file == INVALID_HANDLE_VALUE) return;
  ReadFile(file, bytes, capacity, count, NULL);
  CloseHandle(file);
}

int main(void) {
  QoraClientEvents events;
  char bytes[256];
  DWORD count = 0;
  char longest[66];
  const char* badIds[] = {"", "12a", " 12", "-5", "12 "};
  size_t i;

  CHECK(QoraOpenClientEvents(&events));
  CheckSignal("QORA_clean_shutdown", QoraSignalCleanShutdown, &events);
  CheckSignal("QORA_caught_crash", QoraSignalCaughtCrash, &events);
  CheckSignal("QORA_last_chance_exception", QoraSignalLastChanceException, &events);
  CHECK(QoraInstallLastChanceFilter(&events));

  CHECK(QoraWriteSessionFile("731", "52") == QORA_SESSION_WRITTEN);
  ReadSessionFile(bytes, sizeof bytes, &count);
  CHECK(count == 7 && memcmp(bytes, "731\n52\n", 7) == 0);

  memset(longest, '9', 64);
  longest[64] = 0;
  CHECK(QoraWriteSessionFile(longest, "1") == QORA_SESSION_WRITTEN);
  longest[64] = '9';
  longest[65] = 0;
  CHECK(QoraWriteSessionFile(longest, "1") == QORA_SESSION_BAD_ID);
  CHECK(QoraWriteSessionFile("1", longest) == QORA_SESSION_BAD_ID);
  CHECK(QoraWriteSessionFile(NULL, "1") == QORA_SESSION_BAD_ID);
  for (i = 0; i < sizeof badIds / sizeof badIds[0]; ++i) {
    CHECK(QoraWriteSessionFile(badIds[i], "1") == QORA_SESSION_BAD_ID);
    CHECK(QoraWriteSessionFile("1", badIds[i]) == QORA_SESSION_BAD_ID);
  }
  ReadSessionFile(bytes, sizeof bytes, &count);
  CHECK(count == 67 && bytes[64] == '\n' && bytes[65] == '1'); /* a refused write leaves the file as it was */

  QoraCloseClientEvents(&events);
  CHECK(events.cleanShutdown == NULL && events.caughtCrash == NULL && events.lastChanceException == NULL);
  printf("%d failed checks\n", failures);
  return failures;
}
