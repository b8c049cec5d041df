/* The product client's side of the QORA quality agent's contract, for C and C++ programs on Windows.
 *
 * The agent starts the client, then watches it through three named events that the client sets, and
 * learns the client's two ids from a session file that the client writes. This kit does both for the
 * client, without allocating memory and without exceptions, with Windows system DLLs only (kernel32,
 * shell32).
 *
 *   QoraClientEvents events;
 *   QoraOpenClientEvents(&events);              at start: the three events, named by this process's id
 *   QoraInstallLastChanceFilter(&events);       optional: an unhandled crash sets the last-chance event
 *   QoraWriteSessionFile("731", "52");          once the session id and client id are known
 *   ...
 *   QoraSignalCaughtCrash(&events);             when the client's own crash handling has caught a crash
 *   QoraSignalCaughtCrashWithException(&events, pointers);   the same, with the crash's EXCEPTION_POINTERS
 *   QoraSignalCleanShutdown(&events);           as the last step of a clean exit
 *   QoraCloseClientEvents(&events);
 */
#ifndef QORA_CLIENT_KIT_H
#define QORA_CLIENT_KIT_H

/* <windows.h> as WIN32_LEAN_AND_MEAN has it, so that it brings in no <winsock.h>: a client may include
 * <winsock2.h> before or after this header. The macro is put back as the client had it. A client that
 * needs what WIN32_LEAN_AND_MEAN leaves out of <windows.h> includes <windows.h> before this header. */
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#define QORA_CLIENT_KIT_SET_LEAN_AND_MEAN
#endif
#include <windows.h>
#ifdef QORA_CLIENT_KIT_SET_LEAN_AND_MEAN
#undef WIN32_LEAN_AND_MEAN
#undef QORA_CLIENT_KIT_SET_LEAN_AND_MEAN
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The three manual-reset events the agent watches, each null when it could not be had. */
typedef struct QoraClientEvents {
  HANDLE cleanShutdown;       /* "QORA_clean_shutdown-<pid>" */
  HANDLE caughtCrash;         /* "QORA_caught_crash-<pid>" */
  HANDLE lastChanceException; /* "QORA_last_chance_exception-<pid>" */
} QoraClientEvents;

/* Creates, or opens when the agent made them first, the three events named by this process's id.
 * Returns TRUE when all three are held; any that could not be had stays null. */
BOOL QoraOpenClientEvents(QoraClientEvents* events);

/* Each sets one event. The agent reads a set event at its next poll (once a second), resets it and
 * ends its watch. Return FALSE when the event is not held or cannot be set. */
BOOL QoraSignalCleanShutdown(const QoraClientEvents* events);
BOOL QoraSignalLastChanceException(const QoraClientEvents* events);

/* Reports a crash that the client's own crash handling caught. With an agent that takes crash dumps,
 * it waits until the agent has its dump of this process (at most 10 seconds), so that the process is
 * still as the crash left it; with any other agent it returns at once. The variant with the crash's
 * EXCEPTION_POINTERS (as an exception filter or __except receives them) lets the dump name the crashing
 * thread and its exception; call it on the thread that crashed. */
BOOL QoraSignalCaughtCrash(const QoraClientEvents* events);
BOOL QoraSignalCaughtCrashWithException(const QoraClientEvents* events, EXCEPTION_POINTERS* exception);

/* Closes the handles and nulls them. An event set just before stays set for the agent, which holds the
 * same event. */
void QoraCloseClientEvents(QoraClientEvents* events);

typedef enum QoraSessionResult {
  QORA_SESSION_WRITTEN = 0,      /* the file is in place, whole */
  QORA_SESSION_BAD_ID = 1,       /* an id is not 1 to 64 decimal digits; nothing was written */
  QORA_SESSION_NO_FOLDER = 2,    /* the user's application-data folder is unknown */
  QORA_SESSION_WRITE_FAILED = 3  /* the file could not be written or put in place; GetLastError tells why */
} QoraSessionResult;

/* Writes "<csid>\n<cid>\n" to %APPDATA%\QORA\client_session.txt, creating the QORA folder when it is
 * missing. The bytes go to a temporary file beside it first, which then replaces the file in one rename,
 * so the agent never reads half of it. Both ids must be 1 to 64 ASCII digits: the agent keeps no more,
 * and reads no id from a file without them. */
QoraSessionResult QoraWriteSessionFile(const char* csid, const char* cid);

/* Installs a filter for unhandled exceptions that sets the last-chance event and then lets the crash go
 * on exactly as before: the filter that was installed before it runs next, or, without one, the system's
 * own handling. With an agent that takes crash dumps, the filter first hands it the crashing thread and
 * its exception and waits for its dump (at most 10 seconds). Call it after any other library that
 * installs such a filter. Installing it again, from any thread and at the same time too, only changes
 * the event: the kit's filter is in the chain once. Returns FALSE when the events hold no last-chance
 * event. */
BOOL QoraInstallLastChanceFilter(const QoraClientEvents* events);

#ifdef __cplusplus
}
#endif

#endif /* QORA_CLIENT_KIT_H */
