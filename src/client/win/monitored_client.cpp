#include "client/win/monitored_client.h"

namespace qora {
namespace {

void CloseHeldHandle(HANDLE& handle) {
  if (handle != NULL) {
    CloseHandle(handle);
    handle = NULL;
  }
}

}  // namespace

MonitoredClient NewMonitoredClient() {
  MonitoredClient client = {};
  client.firstLaunch = true;
  return client;
}

void CloseClientHandles(MonitoredClient& client) {
  CloseHeldHandle(client.processHandle);
  CloseHeldHandle(client.cleanShutdownEvent);
  CloseHeldHandle(client.caughtCrashEvent);
  CloseHeldHandle(client.lastChanceExceptionEvent);
}

}  // namespace qora
