#include "client/win/poll_client.h"

#include "common/protocol/monitor_events.h"
#include "log/win/log.h"

namespace qora {
namespace {

bool IsSignalled(HANDLE handle) {
  return handle != NULL && WaitForSingleObject(handle, 0) == WAIT_OBJECT_0;
}

bool TakeSignal(HANDLE event) {
  if (!IsSignalled(event)) {
    return false;
  }
  ResetEvent(event);
  return true;
}

}  // namespace

ClientStatus PollClientStatus(MonitoredClient& client) {
  if (TakeSignal(client.cleanShutdownEvent)) {
    return ClientStatus::CleanShutdown;
  }
  if (TakeSignal(client.caughtCrashEvent)) {
    return ClientStatus::CaughtCrash;
  }
  if (TakeSignal(client.lastChanceExceptionEvent)) {
    return ClientStatus::LastChanceException;
  }

  // A client that ended with exit code 259 reads exactly like a running one, so the process handle is
  // tested before the exit code is trusted. The handle is tested first: a client that ends between the
  // two calls then shows its real exit code, or is caught by the next poll.
  const bool ended = IsSignalled(client.processHandle);
  DWORD exitCode = 0;
  const bool read = client.processHandle != NULL && GetExitCodeProcess(client.processHandle, &exitCode);
  if (!read) {
    exitCode = 0;
  } else if (exitCode == STILL_ACTIVE && !ended) {
    return ClientStatus::StillRunning;
  }

  Log("Process ");
  LogNumber(client.processId);
  Log(" is exited with status ");
  LogNumber(exitCode);
  Log("\n");
  return ClientStatus::Disappeared;
}

const char* ClassifyDisappearance(const MonitoredClient& client) {
  if (client.processHandle == NULL) {
    return kDisappearedNoProcessHandle;
  }
  DWORD exitCode = 0;
  if (!GetExitCodeProcess(client.processHandle, &exitCode)) {
    return kDisappeared;
  }
  return DisappearanceName(exitCode);
}

}  // namespace qora
