#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "events/run_health.h"

namespace qora::collector {

struct EventRecord {
  int64_t receivedAtMs = 0;
  std::string peer;
  std::string cid;
  std::string csid;
  std::string event;
  std::string extra{};  // the release the agent named, or empty
};

// A visit to the repair page. The raw request target is not kept: the parsed fields say what matters.
struct RepairRecord {
  int64_t receivedAtMs = 0;
  std::string peer;
  std::string fileName;
  std::string osVersion;
  std::string fileLength;
};

// Requests refused as malformed or invalid, counted per minute and reason: only that they happened is
// kept, never what they said. `reason` is short text such as the status sent ("400").
struct RejectionRecord {
  int64_t minuteStartMs = 0;
  std::string reason;
  int64_t count = 1;
};

using Record = std::variant<EventRecord, RepairRecord, RejectionRecord>;

// A record's identity, unique across every collector that shares a database: the journal epoch that
// took it (a random number drawn at each start) and its number within that epoch. A record stored
// twice under one id is stored once.
struct RecordId {
  int64_t origin = 0;
  int64_t seq = 0;
};

struct StampedRecord {
  RecordId id;
  Record record;
};

// A span of receive times, [since, until); either end may be open.
struct TimeWindow {
  std::optional<int64_t> sinceMs;
  std::optional<int64_t> untilMs;
};

struct StoredRepair {
  int64_t receivedAtMs = 0;
  std::string peer;
  std::string fileName;
  std::string osVersion;
  std::string fileLength;
};

struct FileRepairCount {
  std::string fileName;
  int64_t reports = 0;
  int64_t lastAtMs = 0;
};

}  // namespace qora::collector
