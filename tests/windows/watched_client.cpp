#include "windows/watched_client.h"

#include "client/win/client_events.h"
#include "support/files.h"
#include "support/processes.h"

namespace qora::test {

bool StartWatchedClient(const std::wstring& work, const std::wstring& steps, qora::MonitoredClient& record) {
  ChildProcess child;
  if (!child.Start(L"\"" + BinPath(L"sample_client.exe") + L"\" --qa-dir=" + work + L" --qa-all=" + steps)) {
    return false;
  }
  record.processId = child.id();
  record.processHandle = child.Release();
  record.cleanShutdownEvent = qora::OpenClientEvent("QORA_clean_shutdown", record.processId);
  record.caughtCrashEvent = qora::OpenClientEvent("QORA_caught_crash", record.processId);
  record.lastChanceExceptionEvent = qora::OpenClientEvent("QORA_last_chance_exception", record.processId);
  return true;
}

void ForgetWatchedClient(qora::MonitoredClient& record) {
  if (record.processHandle != NULL) TerminateProcess(record.processHandle, 1);
  qora::CloseClientHandles(record);
}

}  // namespace qora::test
