#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qora::collector {

// An event as stored: when it arrived (milliseconds since 1970, UTC) and what it said.
struct StoredEvent {
  int64_t receivedAtMs = 0;
  std::string peer;
  std::string cid;
  std::string csid;
  std::string event;
  std::string extra{};  // the release the event named, or empty
};

// True for a csid that names a session: not empty and not "0".
bool IsSessionId(std::string_view csid);

// One supervised run, put together from its events.
struct Run {
  std::string cid;
  std::string csid;
  int64_t firstAtMs = 0;
  std::optional<std::string> outcome;  // the name of its first final event
  bool neverGotSession = false;
  bool open() const { return !outcome && !neverGotSession && HasSession(); }
  bool HasSession() const;
};

struct HealthSummary {
  int64_t runs = 0;
  int64_t open = 0;
  int64_t neverGotSession = 0;
  std::map<std::string, int64_t> outcomes;
  std::optional<double> crashFreeRate;  // none while no run has an outcome
};

// Final events say how a run ended; the others (start, ping, the never-got report) do not.
bool IsFinalEvent(std::string_view event);
bool IsCleanOutcome(std::string_view event);

// Groups events (oldest first) into runs, in the order each run was first seen. Events of one
// (cid, csid) pair form one run when the csid is a session id; an event without one (csid "0", or
// empty when the client ended before its ids were complete) is a run of its own.
std::vector<Run> GroupRuns(const std::vector<StoredEvent>& oldestFirst);

HealthSummary Summarize(const std::vector<Run>& runs);

}  // namespace qora::collector
