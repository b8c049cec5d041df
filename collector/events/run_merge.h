#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

namespace qora::collector {

// Where an event stands among the events of its run: by receive time, then by record id. Every
// collector that shares a database orders the same events the same way, whichever of them received
// each one, so "the first final event" is the same wherever it is decided.
struct EventMark {
  int64_t atMs = 0;
  int64_t origin = 0;  // the record id: the journal epoch that took the event ...
  int64_t seq = 0;     // ... and its number within that epoch
  friend bool operator<(const EventMark& a, const EventMark& b) {
    return std::tie(a.atMs, a.origin, a.seq) < std::tie(b.atMs, b.origin, b.seq);
  }
};

// What the store keeps of one run, merged event by event in any order. A run with a session id is
// keyed by (cid, csid) and solo 0/0; an event without one is a run of its own, keyed by its record id
// in solo. These are the rules of GroupRuns, kept as a row instead of recomputed from the events.
struct RunRow {
  std::string cid;
  std::string csid;
  int64_t soloOrigin = 0;
  int64_t soloSeq = 0;
  int64_t firstAtMs = 0;
  int64_t lastAtMs = 0;
  int64_t events = 0;  // 0: the run is new, nothing merged yet
  std::string outcome;  // the first final event's name, empty while there is none
  EventMark outcomeMark;
  bool neverGot = false;
  std::string release;  // the first release an event of the run named, empty while none did
  EventMark releaseMark;
};

// How a run counts in the totals: its outcome (a final event's name), or one of these.
inline constexpr char kOpenState[] = "open";
inline constexpr char kNeverGotState[] = "never_got";
inline constexpr char kPlainState[] = "none";  // no session, no outcome, not a never-got report

std::string RunState(const RunRow& run);

// Folds one event into its run. Order does not matter: merging the same events in any order gives
// the same row.
void MergeEvent(RunRow& run, std::string_view event, std::string_view extra, const EventMark& mark);

// Where a run is counted: the UTC day and hour of its first event, its state and its release.
// Nothing for a new run.
struct RunPlace {
  int64_t dayStartMs = 0;
  int64_t hourStartMs = 0;
  std::string state;
  std::string release;
  friend bool operator==(const RunPlace& a, const RunPlace& b) {
    return std::tie(a.dayStartMs, a.hourStartMs, a.state, a.release) ==
           std::tie(b.dayStartMs, b.hourStartMs, b.state, b.release);
  }
};
std::optional<RunPlace> PlaceOf(const RunRow& run);

}  // namespace qora::collector
