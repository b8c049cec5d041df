#include "agent/run_client.h"

#include "agent/one_second_millis.h"
#include "client/launch_client.h"
#include "client/poll_client.h"
#include "log/log.h"

namespace qora {
namespace {

// Ends the previous run's client if it still lives and lets go of its handles.
void ReleasePreviousClient(MonitoredClient& client) {
  if (client.processHandle != NULL) {
    TerminateProcess(client.processHandle, 3);
  }
  CloseClientHandles(client);
}

// Polls once per time unit until the client signals or is gone.
ClientStatus WatchClient(MonitoredClient& client, uint32_t unitMillis) {
  for (;;) {
    Sleep(unitMillis);
    const ClientStatus status = PollClientStatus(client);
    if (status != ClientStatus::StillRunning) {
      return status;
    }
  }
}

}  // namespace

ClientStatus RunClient(MonitoredClient& client) {
  Log("doing a client run\n");
  ReleasePreviousClient(client);
  LaunchClient(client);
  const uint32_t unitMillis = OneSecondMillis();
  return WatchClient(client, unitMillis);
}

}  // namespace qora
