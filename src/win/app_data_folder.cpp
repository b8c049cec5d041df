#include "win/app_data_folder.h"

#include <shlobj.h>

namespace qora {

void ReadAppDataFolder(wchar_t (&folder)[MAX_PATH]) {
  folder[0] = 0;
  if (!SHGetSpecialFolderPathW(NULL, folder, CSIDL_APPDATA, FALSE)) {
    folder[0] = 0;
  }
  folder[MAX_PATH - 1] = 0;
}

}  // namespace qora
