#include "agent/run_client.h"

#include "common/protocol/client_contract.h"
#include "reporting/client_session.h"
#include "reporting/monitor_reports.h"
#include "reporting/session_wait.h"
#include "verification/verify_install.h"

namespace qora {
namespace {

// Ends the previous run's client if it still lives and lets go of its handles.
void ReleasePreviousClient(const AgentPlatform& platform) {
  if (platform.clientHeld(platform.context)) {
    platform.terminateClient(platform.context, kRestartExitCode);
  }
  platform.releaseClient(platform.context);
}

// Polls once per time unit until the client signals or is gone, pinging the web server while it runs.
ClientStatus WatchClient(const AgentPlatform& platform, uint32_t unitMillis, const ClientSession& session) {
  PingCounter pings = {0};
  for (;;) {
    platform.sleep(platform.context, unitMillis);
    const ClientStatus status = platform.pollClient(platform.context);
    if (status != ClientStatus::StillRunning) {
      return status;
    }
    PingStep(platform, pings, session);
  }
}

bool SignalledCrash(ClientStatus status) {
  return status == ClientStatus::CaughtCrash || status == ClientStatus::LastChanceException;
}

}  // namespace

ClientStatus RunClient(const AgentPlatform& platform) {
  platform.log(platform.context, "doing a client run\n");
  ReleasePreviousClient(platform);
  platform.deleteStaleSession(platform.context);
  platform.launchClient(platform.context);
  if (!VerifyInstall(platform)) {
    return ClientStatus::InstallCheckFailed;  // the repair offer has run; nothing is reported
  }
  const uint32_t unitMillis = platform.readTimeUnit(platform.context);

  ClientSession session;
  ClientStatus status = ClientStatus::StillRunning;
  switch (WaitForClientSession(platform, unitMillis, session, status)) {
    case SessionWaitEnding::NeverGot:
      ReportNeverGotSession(platform, session);
      return ClientStatus::StillRunning;  // the client is left running, unwatched
    case SessionWaitEnding::GotSession:
      ReportStart(platform, session);
      if (platform.uploadPendingDumps != nullptr) {
        platform.uploadPendingDumps(platform.context);
      }
      status = WatchClient(platform, unitMillis, session);
      break;
    case SessionWaitEnding::ClientEnded:
      break;
  }
  if (SignalledCrash(status) && platform.captureCrashDump != nullptr) {
    platform.captureCrashDump(platform.context, status, session);
  }
  ReportFinal(platform, status, unitMillis, session);
  return status;
}

}  // namespace qora
