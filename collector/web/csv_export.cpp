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

// Rows go out in pieces of about this size, so memory stays bounded however many rows there are.
constexpr size_t kPieceBytes = 64 << 10;

}  // namespace

void AddCsvExport(RouteTable& routes, CollectorStorage& storage) {
  routes.Get("/export/events.csv", [&storage](const WebRequest& request, WebAnswer& response) {
    const std::optional<HealthFilter> filter = ReadHealthFilter(request);
    if (!filter) {
      response.status = 400;
      response.SetContent("since and until must be ISO 8601 times in UTC\n", "text/plain");
      return;
    }
    response.SetHeader("Content-Disposition", "attachment; filename=\"qora-events.csv\"");
    response.contentType = "text/csv; charset=utf-8";
    response.stream = [&storage, window = filter->window, cid = filter->cid](const BodyPieceSink& write) {
      std::string piece = "received_at,peer,cid,csid,event\r\n";
      bool open = true;
      const auto flush = [&] {
        open = open && write(piece);
        piece.clear();
        return open;
      };
      storage.reader().ExportEvents(window, cid, [&](const StoredEvent& event) {
        piece += FormatUtc(event.receivedAtMs) + "," + Field(event.peer) + "," + Field(event.cid) + "," +
                 Field(event.csid) + "," + Field(event.event) + "\r\n";
        // A reader that went away stops the cursor.
        return piece.size() < kPieceBytes || flush();
      });
      if (!piece.empty()) flush();
    };
  }, kHeavyRead);
}

}  // namespace qora::collector
