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
};

struct RepairRecord {
  int64_t receivedAtMs = 0;
  std::string peer;
  std::string fileName;
  std::string osVersion;
  std::string fileLength;
  std::string target;  // the request target as it arrived, to see later what the browser sent
};

// A request refused as malformed or invalid: only that it happened is kept, never what it said.
struct RejectionRecord {
  int64_t receivedAtMs = 0;
  std::string peer;
  int status = 0;
};

using Record = std::variant<EventRecord, RepairRecord, RejectionRecord>;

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
