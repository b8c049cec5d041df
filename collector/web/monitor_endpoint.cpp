#include <string>

#include "events/monitor_event.h"
#include "events/query_text.h"
#include "web/routes.h"

namespace qora::collector {

void AddMonitorEndpoint(HttpService& service, GroupCommitter& committer) {
  service.Get(std::string(kMonitorPath), [&committer](const httplib::Request& request, httplib::Response& response) {
    if (request.method != "GET") {
      // A HEAD (which the library routes here too) only asks about the endpoint; it reports nothing.
      response.status = 204;
      return;
    }
    const std::optional<MonitorEvent> event = ParseMonitorQuery(QueryOf(request.target));
    if (!event) {
      response.status = 400;
      response.set_content("invalid monitor event\n", "text/plain");
      return;
    }
    const RequestContext& context = CurrentRequest();
    // The answer goes out only once the event is durable: an answered event is never lost.
    const bool stored = committer.Commit(EventRecord{context.receivedAtMs, context.peer, event->cid, event->csid,
                                                     event->event});
    response.status = stored ? 204 : 503;
  });
}

}  // namespace qora::collector
