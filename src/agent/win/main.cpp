#include <windows.h>

#include "agent/win/ask_restart.h"
#include "agent/win/run_client.h"
#include "client/win/monitored_client.h"

// The agent opens no window: it supervises the client, talks to the user only through message boxes,
// and always exits with 0.
int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  qora::MonitoredClient client = qora::NewMonitoredClient();
  while (qora::AskRestart(qora::RunClient(client))) {
  }
  // A client that is still running goes on without the agent.
  qora::CloseClientHandles(client);
  return 0;
}
