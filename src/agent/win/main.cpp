#include <windows.h>

#include "agent/supervisor_loop.h"
#include "agent/win/windows_platform.h"
#include "client/win/monitored_client.h"

// The agent opens no window: it supervises the client, talks to the user only through message boxes,
// and always exits with 0.
int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  qora::MonitoredClient client = qora::NewMonitoredClient();
  qora::RunSupervisorLoop(qora::WindowsPlatform(client));
  return 0;
}
