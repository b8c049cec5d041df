#pragma once

#include <optional>
#include <string>
#include <vector>

#include "events/daily_health.h"
#include "events/run_health.h"
#include "http/web_exchange.h"
#include "store/store_reader.h"

namespace qora::collector {

// The filter of a health view: a window of receive times and perhaps one client.
struct HealthFilter {
  TimeWindow window;
  std::optional<std::string> cid;
};

// The filter in a request's since, until and cid parameters; nothing when a time is not ISO 8601 UTC.
std::optional<HealthFilter> ReadHealthFilter(const WebRequest& request);

struct HealthReport {
  HealthSummary summary;
  int64_t repairReports = 0;  // reports carry no client id, so the cid filter does not narrow these
  int64_t rejectedRequests = 0;
};

// From the run and daily tables: the cost does not grow with the history.
HealthReport BuildHealthReport(StoreReader& reader, const HealthFilter& filter);

}  // namespace qora::collector
