/* The short example of docs/client-contract.md as a program: built with the kit alone, it shows that the
 * kit links into a client with nothing beside it but Windows. */
#include "qora_client_kit.h"

static QoraClientEvents events;

int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR commandLine, int show) {
  (void)instance;
  (void)previous;
  (void)commandLine;
  (void)show;
  QoraOpenClientEvents(&events);
  QoraInstallLastChanceFilter(&events);

  /* ... log in, learn the ids ... */
  if (QoraWriteSessionFile("731", "52") != QORA_SESSION_WRITTEN) {
    /* the run is reported without ids; carry on */
  }

  /* ... run; when the client's own crash handling catches a crash: */
  /*     QoraSignalCaughtCrash(&events); then exit */

  QoraSignalCleanShutdown(&events);
  QoraCloseClientEvents(&events);
  return 0;
}
