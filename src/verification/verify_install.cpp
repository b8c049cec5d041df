#include "verification/verify_install.h"

#include "verification/install_failure.h"
#include "verification/offer_install_repair.h"

namespace qora {

bool VerifyInstall(const AgentPlatform& platform) {
  InstallFailureReport report;
  if (platform.verifyInstall(platform.context, report)) {
    return true;
  }
  OfferInstallRepair(platform, report.failedFileName.chars, report.failedFileLength);
  return false;
}

}  // namespace qora
