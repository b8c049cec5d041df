#include "reporting/session_path.h"

namespace qora {

void BuildClientSessionPath(const WideChar* appDataFolder, SessionPathText& path) {
  EmptyText(path);
  if (appDataFolder[0] == 0) {
    return;
  }
  AppendBounded(path, appDataFolder);
  AppendBounded(path, QORA_WIDE("\\QORA\\client_session.txt"));
}

}  // namespace qora
