#include "verification/win/check_install.h"

#include <windows.h>
#include <shellapi.h>

#include "log/win/log.h"
#include "verification/verify_options.h"
#include "verification/win/compare_checksum.h"

namespace qora {
namespace {

// Reads the agent's own switches. They stay on the command line: the launch hands them on too.
void ScanSwitches(VerifyOptions& options) {
  int count = 0;
  LPWSTR* arguments = CommandLineToArgvW(GetCommandLineW(), &count);
  if (arguments == NULL) {
    return;
  }
  for (int i = 1; i < count; ++i) {
    switch (ApplyVerificationSwitch(arguments[i], options)) {
      case SwitchMeaning::ChecksumSkip:
        Log("got QA arg ");
        LogWide(arguments[i]);
        Log("\n");
        break;
      case SwitchMeaning::ExpectDirectory:
        Log("expecting -overrideModulePath...\n");
        break;
      case SwitchMeaning::Directory:
        Log("got overrideModulePath ");
        LogWide(arguments[i]);
        Log("\n");
        break;
      case SwitchMeaning::Ignored:
        break;
    }
  }
  LocalFree(arguments);
}

}  // namespace

bool CheckInstall(InstallFailureReport& report) {
  VerifyOptions options = {};
  ScanSwitches(options);
  if (options.skip) {
    return true;
  }

  LogCurrentTime();
  if (CompareChecksum(options.overrideModulePath, report)) {
    Log("Passed comparing checksum\n");
    LogCurrentTime();
    return true;
  }
  Log("Failed comparing checksum\n");
  return false;
}

}  // namespace qora
