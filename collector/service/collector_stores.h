#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "service/alert_notifier.h"
#include "service/collector_storage.h"
#include "service/crash_service.h"
#include "service/free_space_floor.h"
#include "service/storage_options.h"
#include "symbols/symbol_store.h"

namespace qora::collector {

struct StoresSettings {
  StorageSettings events;        // the journal and the database of the monitor events
  CrashServiceSettings crashes;  // the dumps (their disk settings carry the free-space floor too)
  AlertSettings alerts;          // the webhooks told of new groups, regressions and bad releases
  bool symbolStore = true;       // the admin listener's symbol store, at crashes.symbolDir
  SymbolStoreLimits symbolLimits;
};

// Everything the collector writes: the events' journal and database, the crash dumps, the symbol
// store, and the free-space floor that every one of their filesystems keeps; and the alerts that the
// crash wing's decisions raise. Made in that order, so that the floor watches folders that exist and
// the alerts are there before the crash worker's first decision; gone in the reverse one.
class CollectorStores {
 public:
  // Throws StartRefusal for a symbol folder it cannot make, and std::runtime_error or StoreError when
  // the journal, the dump folder or the database cannot start.
  explicit CollectorStores(const StoresSettings& settings);
  CollectorStores(const CollectorStores&) = delete;
  CollectorStores& operator=(const CollectorStores&) = delete;

  CollectorStorage& events() { return events_; }
  AlertNotifier& alerts() { return alerts_; }
  CrashService& crashes() { return crashes_; }
  FreeSpaceFloor& floor() { return *floor_; }
  SymbolStore* symbols() { return symbols_.get(); }  // null when the admin listener is off
  // Whether a symbol file of that many bytes may be written above the floor.
  bool SymbolRoom(uint64_t bytes) { return floor_->WriteAllowed("symbols", bytes); }

 private:
  CollectorStorage events_;
  AlertNotifier alerts_;  // reads the runs from events_; told by crashes_ until it stops
  CrashService crashes_;
  // Shared with the crash worker, which may still be finishing a dump when the stores go.
  std::shared_ptr<FreeSpaceFloor> floor_;
  std::unique_ptr<SymbolStore> symbols_;
};

}  // namespace qora::collector
