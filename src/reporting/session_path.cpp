#include "reporting/session_path.h"

#include "common/protocol/client_contract.h"

namespace qora {

void BuildClientSessionPath(const WideChar* appDataFolder, SessionPathText& path) {
  EmptyText(path);
  if (appDataFolder[0] == 0) {
    return;
  }
  AppendBounded(path, appDataFolder);
  AppendBounded(path, kSessionFileBelowAppData);
}

}  // namespace qora
