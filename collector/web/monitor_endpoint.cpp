#include <string>

#include "events/monitor_event.h"
#include "events/query_text.h"
#include "web/routes.h"

namespace qora::collector {

void AddMonitorEndpoint(RouteTable& routes, CollectorStorage& storage, EventRateLimit& limit) {
  routes.Get(std::string(kMonitorPath), [&storage, &limit](const WebRequest& request, WebAnswer& response) {
    if (request.method != "GET") {
      // A HEAD (which the library routes here too) only asks about the endpoint; it reports nothing.
      response.status = 204;
      return;
    }
    const std::optional<MonitorEvent> event = ParseMonitorQuery(QueryOf(request.target));
    if (!event) {
      response.status = 400;
      response.SetContent("invalid monitor event\n", "text/plain");
      return;
    }
    if (!limit.Allow(request.peer)) {
      response.status = 429;
      response.SetHeader("Retry-After", "60");
      response.SetContent("too many events from this address; try again later\n", "text/plain");
      return;
    }
    // The answer goes out only once the event is durable in the journal: an answered event is never lost,
    // whatever the database is doing.
    const AppendResult kept = storage.Keep(EventRecord{request.receivedAtMs, request.peer, event->cid, event->csid,
                                                       event->event, event->extra});
    response.status = kept == AppendResult::Durable ? 204 : 503;
  }, kCarriedOutForGoneSender);
}

}  // namespace qora::collector
