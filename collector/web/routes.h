#pragma once

#include <functional>
#include <string>

#include "http/route_table.h"
#include "service/collector_storage.h"
#include "service/free_space_floor.h"
#include "store/crash_store.h"
#include "web/event_rate_limit.h"

namespace qora::collector {

struct WebSettings {
  std::string repairLink;  // where the repair page sends the user; empty: no link, only advice
};

// The agent's monitor events; an address past `limit` gets 429 and its event is not kept.
void AddMonitorEndpoint(RouteTable& routes, CollectorStorage& storage, EventRateLimit& limit);
void AddJsonApi(RouteTable& routes, CollectorStorage& storage);
// GET /api/releases: each release beside the one before it (see ReleaseComparison), its rate judged
// from `minRunsToJudge` runs with an outcome on (--alert-min-runs); since, until and cid as for
// /api/summary.
void AddReleaseApi(RouteTable& routes, CollectorStorage& storage, CrashReader& crashes, int64_t minRunsToJudge);
void AddRepairPage(RouteTable& routes, CollectorStorage& storage, const WebSettings& settings);
// The dashboard (/, /client?cid=) with its release-to-release table, and its frame of latest events.
void AddDashboard(RouteTable& routes, CollectorStorage& storage, CrashReader& crashes, int64_t minRunsToJudge);
void AddCsvExport(RouteTable& routes, CollectorStorage& storage);
// GET /healthz (for load balancers): 200 while the journal can take events; 503 when its last write
// or sync failed, when it is full, or when its filesystem is below the free-space floor. With
// `detailed` (the admin listener) the body says which of these holds, whether the database is up, how
// much waits in the journal and the free space of each filesystem; the public one tells the internet
// no more than "ok" or one word of why not.
void AddHealthCheck(RouteTable& routes, CollectorStorage& storage, FreeSpaceFloor& disk, bool detailed);
// GET /metrics in the Prometheus text format: the service's own, then the journal's, the forwarder's
// and the disk's.
void AddMetrics(RouteTable& routes, std::function<std::string()> render, CollectorStorage& storage,
                FreeSpaceFloor& disk);

}  // namespace qora::collector
