#pragma once

#include <windows.h>

namespace qora {

// The supervision record: one per agent process. It owns the handles of the latest launch until the
// next run releases them or the program ends. A handle field is NULL when no handle is held.
struct MonitoredClient {
  DWORD processId;  // 0 when the latest launch failed
  HANDLE cleanShutdownEvent;
  HANDLE caughtCrashEvent;
  HANDLE lastChanceExceptionEvent;
  HANDLE processHandle;
  bool firstLaunch;  // true until the first launch has built its command line
};

MonitoredClient NewMonitoredClient();

// Closes every handle the record holds, in the order process, clean shutdown, caught crash, last-chance
// exception, and clears each field. The client process itself is left alone.
void CloseClientHandles(MonitoredClient& client);

}  // namespace qora
