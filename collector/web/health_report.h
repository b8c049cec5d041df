#pragma once

#include <optional>
#include <string>
#include <vector>

#include "events/daily_health.h"
#include "events/run_health.h"
#include "http/web_exchange.h"
#include "store/event_store.h"

namespace qora::collector {

// The filter of a health view: a window of receive times and perhaps one client.
struct HealthFilter {
  TimeWindow window;
  std::optional<std::string> cid;
};

// The filter in a request's since, until and cid parameters; nothing when a time is not ISO 8601 UTC.
std::optional<HealthFilter> ReadHealthFilter(const WebRequest& request);

struct HealthReport {
  std::vector<Run> runs;
  HealthSummary summary;
  int64_t repairReports = 0;  // reports carry no client id, so the cid filter does not narrow these
  int64_t rejectedRequests = 0;
};

HealthReport BuildHealthReport(EventStore& store, const HealthFilter& filter);

}  // namespace qora::collector
