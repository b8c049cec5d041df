#pragma once

#include <functional>
#include <string>

#include "http/route_table.h"
#include "service/collector_storage.h"
#include "web/event_rate_limit.h"

namespace qora::collector {

struct WebSettings {
  std::string repairLink;  // where the repair page sends the user; empty: no link, only advice
};

// The agent's monitor events; an address past `limit` gets 429 and its event is not kept.
void AddMonitorEndpoint(RouteTable& routes, CollectorStorage& storage, EventRateLimit& limit);
void AddJsonApi(RouteTable& routes, CollectorStorage& storage);
void AddRepairPage(RouteTable& routes, CollectorStorage& storage, const WebSettings& settings);
void AddDashboard(RouteTable& routes, CollectorStorage& storage);
void AddCsvExport(RouteTable& routes, CollectorStorage& storage);
// GET /healthz: 200 while the journal has room for events, 503 when it is full (for load balancers).
// With `detailed` (the admin listener) the body also says whether the database is up and how much
// waits in the journal; the public one tells the internet no more than "ok".
void AddHealthCheck(RouteTable& routes, CollectorStorage& storage, bool detailed);
// GET /metrics in the Prometheus text format: the service's own, then the journal's and the forwarder's.
void AddMetrics(RouteTable& routes, std::function<std::string()> render, CollectorStorage& storage);

}  // namespace qora::collector
