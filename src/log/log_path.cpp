#include "log/log_path.h"

namespace qora {

const char kLogFileSuffix[] = "\\QORA\\QORAQualityAgent.log";

bool BuildLogPath(const char* appDataFolder, LogPathText& path) {
  EmptyText(path);
  if (appDataFolder[0] == 0) {
    return false;
  }
  return AppendBounded(path, appDataFolder) == kAppendComplete &&
         AppendBounded(path, kLogFileSuffix) == kAppendComplete;
}

}  // namespace qora
