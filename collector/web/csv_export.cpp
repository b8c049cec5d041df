#include <string>

#include "events/utc_time.h"
#include "web/health_report.h"
#include "web/routes.h"

namespace qora::collector {
namespace {

// Every field quoted, so that no value can break a row.
std::string Field(const std::string& value) {
  std::string quoted = "\"";
  for (char c : value) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + "\"";
}

}  // namespace

void AddCsvExport(RouteTable& routes, EventStore& store) {
  routes.Get("/export/events.csv", [&store](const WebRequest& request, WebAnswer& response) {
    const std::optional<HealthFilter> filter = ReadHealthFilter(request);
    if (!filter) {
      response.status = 400;
      response.SetContent("since and until must be ISO 8601 times in UTC\n", "text/plain");
      return;
    }
    std::string csv = "received_at,peer,cid,csid,event\r\n";
    for (const StoredEvent& event : store.Events(filter->window, filter->cid)) {
      csv += FormatUtc(event.receivedAtMs) + "," + Field(event.peer) + "," + Field(event.cid) + "," +
             Field(event.csid) + "," + Field(event.event) + "\r\n";
    }
    response.SetHeader("Content-Disposition", "attachment; filename=\"qora-events.csv\"");
    response.SetContent(csv, "text/csv; charset=utf-8");
  }, kHeavyRead);
}

}  // namespace qora::collector
