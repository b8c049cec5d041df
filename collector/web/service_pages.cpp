#include "web/routes.h"

namespace qora::collector {

void AddHealthCheck(RouteTable& routes, std::function<bool()> canTakeEvents) {
  routes.Get("/healthz", [canTakeEvents = std::move(canTakeEvents)](const WebRequest&, WebAnswer& response) {
    const bool ready = canTakeEvents();
    response.status = ready ? 200 : 503;
    response.SetContent(ready ? "ok\n" : "unavailable\n", "text/plain");
  });
}

void AddMetrics(RouteTable& routes, std::function<std::string()> render) {
  routes.Get("/metrics", [render = std::move(render)](const WebRequest&, WebAnswer& response) {
    response.SetContent(render(), "text/plain; version=0.0.4; charset=utf-8");
  });
}

}  // namespace qora::collector
