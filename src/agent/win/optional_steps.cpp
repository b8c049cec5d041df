#include "agent/win/optional_steps.h"

#include "client/win/client_events.h"
#include "client/win/launch_client.h"
#include "client/win/monitored_client.h"
#include "common/protocol/crash_contract.h"
#include "crash/win/capture_dump.h"
#include "crash/win/client_version_reader.h"
#include "crash/win/upload_dumps.h"
#include "log/win/log.h"
#include "reporting/web_server_host.h"
#include "reporting/win/submit_monitor_event.h"

namespace qora {
namespace {

MonitoredClient& Client(void* context) { return *static_cast<MonitoredClient*>(context); }

// What the optional steps know of the latest launch, beside the supervision record. One agent, one table.
struct LaunchExtras {
  bool takesDumps;
  ClientVersionText version;  // empty until read, and when the program has none
  HANDLE dumpTaken;           // the launch's "dump taken" event, when the agent takes dumps
};
LaunchExtras extras = {false, {{0}}, NULL};

void CloseDumpTaken() {
  if (extras.dumpTaken != NULL) {
    CloseHandle(extras.dumpTaken);
    extras.dumpTaken = NULL;
  }
}

void LaunchWithExtras(void* context) {
  MonitoredClient& client = Client(context);
  LaunchClient(client);
  ReadClientVersion(client.processHandle, extras.version);
  if (extras.takesDumps && client.processId != 0) {
    extras.dumpTaken = OpenClientEvent(kDumpTakenEventPrefix, client.processId);
  }
}

bool SubmitWithVersion(void*, const char* csid, const char* cid, const char* event) {
  return SubmitMonitorEvent(csid, cid, event, extras.version.chars);
}

void ReleaseWithDumpTaken(void* context) {
  CloseClientHandles(Client(context));
  CloseDumpTaken();
}

// The client waits for "dump taken" once it has signalled: it is set on every way out, so that a
// failed dump never keeps the client waiting longer than the dump itself.
void CaptureDump(void* context, ClientStatus, const ClientSession& session) {
  const bool taken = CaptureClientDump(Client(context), session, extras.version.chars);
  if (extras.dumpTaken != NULL) {
    SetEvent(extras.dumpTaken);
  }
  Log(taken ? "dump taken\n" : "no dump taken\n");
}

void UploadDumps(void*) { UploadPendingDumps(kWebServerHost); }

}  // namespace

void AddClientVersionReport(AgentPlatform& platform) {
  platform.launchClient = LaunchWithExtras;
  platform.submitEvent = SubmitWithVersion;
}

void AddCrashDumpSteps(AgentPlatform& platform) {
  extras.takesDumps = true;
  platform.launchClient = LaunchWithExtras;
  platform.releaseClient = ReleaseWithDumpTaken;
  platform.captureCrashDump = CaptureDump;
  platform.uploadPendingDumps = UploadDumps;
}

}  // namespace qora
