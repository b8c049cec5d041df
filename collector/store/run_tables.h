#pragma once

#include <string>
#include <vector>

#include "events/run_health.h"
#include "events/run_merge.h"
#include "store/sql_session.h"

namespace qora::collector {

// An event as the run tables need it: which run, what it said, and where it stands.
struct RunEvent {
  std::string cid;
  std::string csid;
  std::string event;
  std::string extra;
  EventMark mark;
};

// Folds events that the database has just taken (each for the first time) into the runs table, and
// moves each run whose day or state changed from its old place to its new one in run_days and
// client_states. Runs inside the caller's write transaction, which holds the writers' lock, so the
// read, merge and write of each run is never interleaved with another writer's.
void ApplyEventsToRuns(SqlSession& session, const std::vector<RunEvent>& events);

}  // namespace qora::collector
