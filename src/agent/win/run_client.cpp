#include "agent/win/run_client.h"

#include "agent/win/one_second_millis.h"
#include "common/protocol/client_contract.h"
#include "client/win/launch_client.h"
#include "client/win/poll_client.h"
#include "log/win/log.h"
#include "reporting/win/monitor_reports.h"
#include "reporting/win/session_file.h"
#include "reporting/win/session_wait.h"
#include "verification/win/verify_install.h"

namespace qora {
namespace {

// Ends the previous run's client if it still lives and lets go of its handles.
void ReleasePreviousClient(MonitoredClient& client) {
  if (client.processHandle != NULL) {
    TerminateProcess(client.processHandle, kRestartExitCode);
  }
  CloseClientHandles(client);
}

// Polls once per time unit until the client signals or is gone, pinging the web server while it runs.
ClientStatus WatchClient(MonitoredClient& client, uint32_t unitMillis, const ClientSession& session) {
  PingCounter pings = {0};
  for (;;) {
    Sleep(unitMillis);
    const ClientStatus status = PollClientStatus(client);
    if (status != ClientStatus::StillRunning) {
      return status;
    }
    PingStep(pings, session);
  }
}

}  // namespace

ClientStatus RunClient(MonitoredClient& client) {
  Log("doing a client run\n");
  ReleasePreviousClient(client);
  DeleteStaleClientSession();
  LaunchClient(client);
  if (!VerifyInstall(client)) {
    return ClientStatus::InstallCheckFailed;  // the repair offer has run; nothing is reported
  }
  const uint32_t unitMillis = OneSecondMillis();

  ClientSession session;
  ClientStatus status = ClientStatus::StillRunning;
  switch (WaitForClientSession(client, unitMillis, session, status)) {
    case SessionWaitEnding::NeverGot:
      ReportNeverGotSession(session);
      return ClientStatus::StillRunning;  // the client is left running, unwatched
    case SessionWaitEnding::GotSession:
      ReportStart(session);
      status = WatchClient(client, unitMillis, session);
      break;
    case SessionWaitEnding::ClientEnded:
      break;
  }
  ReportFinal(status, client, unitMillis, session);
  return status;
}

}  // namespace qora
