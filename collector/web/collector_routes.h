#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "alerts/admin_write_check.h"
#include "http/peer_rate_limit.h"
#include "http/route_table.h"
#include "service/collector_stores.h"
#include "web/event_rate_limit.h"
#include "web/routes.h"

namespace qora::collector {

struct PublicRouteSettings {
  WebSettings repairPage;
  size_t maxDumpBytes = 8 << 20;
  std::chrono::milliseconds uploadDeadline{60000};
};

// What the agents reach: the monitor endpoint, the crash upload, the repair page and /healthz.
RouteTable PublicRoutes(CollectorStores& stores, EventRateLimit& events, PeerRateLimit& uploads,
                        const PublicRouteSettings& settings);

struct AdminRouteSettings {
  uint64_t maxSymbolBytes = uint64_t{4} << 30;
  int64_t minRunsToJudge = 200;  // runs with an outcome a release's rate is judged from (--alert-min-runs)
  AdminSite site;  // the admin listener's own pages, the only origin its writes are admitted from
  // The whole /metrics page but for the stores' own lines, rendered when it is asked for.
  std::function<std::string()> metrics;
};

// What the team reaches: the health detail, the JSON API, the dashboard, the CSV export, the crash
// pages and their state changes, the symbol store (when there is one) and /metrics.
RouteTable AdminRoutes(CollectorStores& stores, const AdminRouteSettings& settings);

}  // namespace qora::collector
