#include "verification/win/offer_install_repair.h"

#include <shellapi.h>

#include "common/protocol/client_contract.h"
#include "log/win/log.h"
#include "reporting/web_server_host.h"
#include "verification/repair_url.h"

namespace qora {
namespace {

constexpr DWORD kAfterKillMillis = 500;  // lets the client go before its files are replaced

}  // namespace

void OfferInstallRepair(const MonitoredClient& client, const char* failedFileName, uint32_t failedFileLength) {
  Log("showing message box for mismatching checksum\n");
  const int answer = MessageBoxA(NULL,
                                 "Corrupt install found. Fix now?\nPress Yes to reinstall.\n"
                                 "Press No to proceed (QORA may not work properly).",
                                 "QORA Error", MB_YESNO | MB_ICONERROR | MB_TOPMOST);
  if (answer != IDYES) {
    Log("chose NOT to fix corrupt install now\n");
    return;
  }
  if (client.processHandle != NULL) {
    Log("killing client process\n");
    TerminateProcess(client.processHandle, kRepairExitCode);
    Sleep(kAfterKillMillis);
  }

  const DWORD version = GetVersion();
  RepairUrlText url;
  BuildRepairUrl(kWebServerHost, failedFileName, failedFileLength, LOBYTE(LOWORD(version)), HIBYTE(LOWORD(version)),
                 url);
  Log("chose to fix now, and opening ");
  Log(url.chars);
  Log("\n");

  const HINSTANCE opened = ShellExecuteA(NULL, "open", url.chars, NULL, NULL, SW_SHOWNORMAL);
  const uintptr_t result = reinterpret_cast<uintptr_t>(opened);
  if (result <= 32) {
    Log("Failed ShellExecute, error: ");
    LogNumber(static_cast<uint32_t>(result));
    Log("\n");
  }
}

}  // namespace qora
