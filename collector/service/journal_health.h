#pragma once

#include "journal/journal.h"

namespace qora::collector {

// Whether the journal can take events now, and if not, why. Any one of these makes /healthz 503.
struct JournalHealth {
  bool writeFailed = false;  // the last append's write or sync failed, and none has worked since
  bool full = false;         // too little room left under --journal-limit for an event
  bool underFloor = false;   // its filesystem is below the free-space floor
  bool ok() const { return !writeFailed && !full && !underFloor; }
};

JournalHealth AssessJournal(const JournalStats& journal, bool underFloor);

}  // namespace qora::collector
