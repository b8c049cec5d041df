#pragma once

#include <functional>
#include <string>

#include "http/route_table.h"
#include "store/event_store.h"
#include "store/group_committer.h"

namespace qora::collector {

struct WebSettings {
  std::string repairLink;  // where the repair page sends the user; empty: no link, only advice
};

void AddMonitorEndpoint(RouteTable& routes, GroupCommitter& committer);
void AddJsonApi(RouteTable& routes, EventStore& store);
void AddRepairPage(RouteTable& routes, GroupCommitter& committer, const WebSettings& settings);
void AddDashboard(RouteTable& routes, EventStore& store);
void AddCsvExport(RouteTable& routes, EventStore& store);
// GET /healthz: 200 "ok" while events can be taken, 503 otherwise (for load balancers).
void AddHealthCheck(RouteTable& routes, std::function<bool()> canTakeEvents);
// GET /metrics in the Prometheus text format.
void AddMetrics(RouteTable& routes, std::function<std::string()> render);

}  // namespace qora::collector
