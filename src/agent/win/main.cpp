#include <windows.h>

#include "agent/supervisor_loop.h"
#include "agent/win/windows_platform.h"
#include "client/win/monitored_client.h"
#if defined(QORA_REPORT_CLIENT_VERSION) || defined(QORA_CRASH_DUMPS)
#include "agent/win/optional_steps.h"
#endif

// The agent opens no window: it supervises the client, talks to the user only through message boxes,
// and always exits with 0.
int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  qora::MonitoredClient client = qora::NewMonitoredClient();
  qora::AgentPlatform platform = qora::WindowsPlatform(client);
#if defined(QORA_REPORT_CLIENT_VERSION)
  qora::AddClientVersionReport(platform);
#endif
#if defined(QORA_CRASH_DUMPS)
  qora::AddCrashDumpSteps(platform);
#endif
  qora::RunSupervisorLoop(platform);
  return 0;
}
