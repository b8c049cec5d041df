#include "service/journal_health.h"

#include <algorithm>

namespace qora::collector {
namespace {

// Below this much room an event may not fit, so a load balancer had better send elsewhere.
constexpr uint64_t kLeastRoom = 64 << 10;

}  // namespace

JournalHealth AssessJournal(const JournalStats& journal, bool underFloor) {
  JournalHealth health;
  health.writeFailed = journal.lastWriteFailed;
  health.full = journal.fileBytes + std::min<uint64_t>(kLeastRoom, journal.limitBytes / 8) > journal.limitBytes;
  health.underFloor = underFloor;
  return health;
}

}  // namespace qora::collector
