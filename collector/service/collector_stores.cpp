#include "service/collector_stores.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "host/start_refusal.h"
#include "service/disk_options.h"

namespace qora::collector {
namespace {

// The symbol folder is made before the floor looks at its filesystem (and before the crash service,
// which reads the modules' images there). Each dump's decision goes to the alerts.
CrashServiceSettings CrashSettingsFor(const StoresSettings& settings, AlertNotifier& alerts) {
  const std::string& folder = settings.crashes.symbolDir.string();
  if (settings.symbolStore && mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    throw StartRefusal("--symbol-dir " + folder + ": " + std::strerror(errno));
  }
  CrashServiceSettings crashes = settings.crashes;
  crashes.decided = [&alerts](const DumpGroupEffect& effect) { alerts.GroupDecided(effect); };
  return crashes;
}

}  // namespace

CollectorStores::CollectorStores(const StoresSettings& settings)
    : events_(settings.events),
      alerts_(settings.alerts, events_.reader()),
      crashes_(CrashSettingsFor(settings, alerts_)),
      floor_(std::make_shared<FreeSpaceFloor>(
          settings.crashes.disk.minFreeSpace,
          WrittenFolders(settings.events.databaseUrl, events_.journalDirectory(), crashes_.dumpFolder(),
                         settings.symbolStore ? settings.crashes.symbolDir.string() : std::string()),
          "dumps")) {
  crashes_.KeepAbove(floor_);
  if (!settings.symbolStore) return;
  // Symbol files (up to gigabytes, from the release pipeline, which can try again) stop at the floor
  // like crash uploads: with their declared length at the head, and as they grow.
  try {
    symbols_ = std::make_unique<SymbolStore>(settings.crashes.symbolDir, settings.symbolLimits,
                                             [this](uint64_t bytes) { return SymbolRoom(bytes); });
  } catch (const std::filesystem::filesystem_error& error) {
    throw StartRefusal(std::string("--symbol-dir: ") + error.what());
  }
}

}  // namespace qora::collector
