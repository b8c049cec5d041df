#include "verification/offer_install_repair.h"

#include "common/protocol/client_contract.h"
#include "common/text/format_decimal.h"
#include "verification/repair_url.h"

namespace qora {
namespace {

// The shell gives a result above 32 when it opened the URL, else an error number.
constexpr uintptr_t kLargestShellError = 32;

}  // namespace

const Question kRepairQuestion = {
    "Corrupt install found. Fix now?\nPress Yes to reinstall.\nPress No to proceed (QORA may not work properly).",
    "QORA Error", true};

void OfferInstallRepair(const AgentPlatform& platform, const char* failedFileName, uint32_t failedFileLength) {
  platform.log(platform.context, "showing message box for mismatching checksum\n");
  if (!platform.ask(platform.context, kRepairQuestion)) {
    platform.log(platform.context, "chose NOT to fix corrupt install now\n");
    return;
  }
  if (platform.clientHeld(platform.context)) {
    platform.log(platform.context, "killing client process\n");
    platform.terminateClient(platform.context, kRepairExitCode);
    platform.sleep(platform.context, kAfterRepairKillMillis);
  }

  uint32_t osMajorVersion = 0;
  uint32_t osMinorVersion = 0;
  platform.readOsVersion(platform.context, osMajorVersion, osMinorVersion);
  RepairUrlText url;
  BuildRepairUrl(platform.webServerHost, failedFileName, failedFileLength, osMajorVersion, osMinorVersion, url);
  platform.log(platform.context, "chose to fix now, and opening ");
  platform.log(platform.context, url.chars);
  platform.log(platform.context, "\n");

  const uintptr_t result = platform.openUrl(platform.context, url.chars);
  if (result <= kLargestShellError) {
    DecimalText decimal;
    platform.log(platform.context, "Failed ShellExecute, error: ");
    platform.log(platform.context, FormatDecimal(static_cast<uint32_t>(result), decimal));
    platform.log(platform.context, "\n");
  }
}

}  // namespace qora
