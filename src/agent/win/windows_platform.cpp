#include "agent/win/windows_platform.h"

#include <windows.h>
#include <shellapi.h>

#include "agent/win/one_second_millis.h"
#include "client/win/launch_client.h"
#include "client/win/poll_client.h"
#include "log/win/log.h"
#include "reporting/web_server_host.h"
#include "reporting/win/session_file.h"
#include "reporting/win/submit_monitor_event.h"
#include "verification/win/check_install.h"

namespace qora {
namespace {

MonitoredClient& Client(void* context) { return *static_cast<MonitoredClient*>(context); }

void LogPiece(void*, const char* piece) { Log(piece); }

void SleepMillis(void*, uint32_t millis) { Sleep(millis); }

uint32_t ReadTimeUnit(void*) { return OneSecondMillis(); }

bool Ask(void*, const Question& question) {
  const UINT style = MB_YESNO | MB_TOPMOST | (question.errorIcon ? MB_ICONERROR : 0);
  return MessageBoxA(NULL, question.text, question.caption, style) == IDYES;
}

bool ClientHeld(void* context) { return Client(context).processHandle != NULL; }

void TerminateClient(void* context, uint32_t exitCode) {
  if (Client(context).processHandle != NULL) {
    TerminateProcess(Client(context).processHandle, exitCode);
  }
}

void ReleaseClient(void* context) { CloseClientHandles(Client(context)); }

void Launch(void* context) { LaunchClient(Client(context)); }

ClientStatus Poll(void* context) { return PollClientStatus(Client(context)); }

const char* Classify(void* context) { return ClassifyDisappearance(Client(context)); }

void DeleteStaleSession(void*) { DeleteStaleClientSession(); }

bool ReadSession(void*, ClientSession& session) { return ReadClientSession(session); }

bool Submit(void*, const char* csid, const char* cid, const char* event) {
  return SubmitMonitorEvent(csid, cid, event);
}

bool Verify(void*, InstallFailureReport& report) { return CheckInstall(report); }

void ReadOsVersion(void*, uint32_t& major, uint32_t& minor) {
  const DWORD version = GetVersion();
  major = LOBYTE(LOWORD(version));
  minor = HIBYTE(LOWORD(version));
}

uintptr_t OpenUrl(void*, const char* url) {
  return reinterpret_cast<uintptr_t>(ShellExecuteA(NULL, "open", url, NULL, NULL, SW_SHOWNORMAL));
}

}  // namespace

AgentPlatform WindowsPlatform(MonitoredClient& client) {
  AgentPlatform platform = {};
  platform.context = &client;
  platform.log = LogPiece;
  platform.sleep = SleepMillis;
  platform.readTimeUnit = ReadTimeUnit;
  platform.ask = Ask;
  platform.clientHeld = ClientHeld;
  platform.terminateClient = TerminateClient;
  platform.releaseClient = ReleaseClient;
  platform.launchClient = Launch;
  platform.pollClient = Poll;
  platform.classifyDisappearance = Classify;
  platform.deleteStaleSession = DeleteStaleSession;
  platform.readSession = ReadSession;
  platform.submitEvent = Submit;
  platform.webServerHost = kWebServerHost;
  platform.verifyInstall = Verify;
  platform.readOsVersion = ReadOsVersion;
  platform.openUrl = OpenUrl;
  return platform;  // no crash dumps in this build: their two steps stay null
}

}  // namespace qora
