#include "web/health_report.h"

#include "events/utc_time.h"

namespace qora::collector {

std::optional<HealthFilter> ReadHealthFilter(const WebRequest& request) {
  HealthFilter filter;
  for (const char* key : {"since", "until"}) {
    if (!request.HasParam(key)) continue;
    const std::optional<int64_t> at = ParseUtc(request.Param(key));
    if (!at) return std::nullopt;
    (std::string(key) == "since" ? filter.window.sinceMs : filter.window.untilMs) = at;
  }
  if (request.HasParam("cid")) filter.cid = request.Param("cid");
  return filter;
}

HealthReport BuildHealthReport(StoreReader& reader, const HealthFilter& filter) {
  HealthReport report;
  const HealthTotals totals = reader.Summary(filter.window);
  report.summary = filter.cid ? reader.ClientSummary(*filter.cid, filter.window) : totals.health;
  report.repairReports = totals.repairReports;
  report.rejectedRequests = totals.rejectedRequests;
  return report;
}

}  // namespace qora::collector
