#include "web/collector_routes.h"

#include "web/crash_routes.h"
#include "web/symbol_routes.h"

namespace qora::collector {

RouteTable PublicRoutes(CollectorStores& stores, EventRateLimit& events, PeerRateLimit& uploads,
                        const PublicRouteSettings& settings) {
  RouteTable routes;
  AddMonitorEndpoint(routes, stores.events(), events);
  // The crash service tells the alerts of each dump's decision, at intake or after its analysis.
  AddCrashUpload(routes, stores.crashes(), uploads, stores.floor(),
                 CrashUploadSettings{settings.maxDumpBytes, settings.uploadDeadline, {}});
  AddRepairPage(routes, stores.events(), settings.repairPage);
  AddHealthCheck(routes, stores.events(), stores.floor(), false);
  return routes;
}

RouteTable AdminRoutes(CollectorStores& stores, const AdminRouteSettings& settings) {
  RouteTable routes;
  CollectorStorage& events = stores.events();
  CrashService& crashes = stores.crashes();
  AddHealthCheck(routes, events, stores.floor(), true);
  AddJsonApi(routes, events);
  AddReleaseApi(routes, events, crashes.reader(), settings.minRunsToJudge);
  AddDashboard(routes, events, crashes.reader(), settings.minRunsToJudge);
  AddCsvExport(routes, events);
  AddCrashPages(routes, crashes.reader());
  if (SymbolStore* symbols = stores.symbols()) {
    SymbolRouteSettings symbolRoutes;
    symbolRoutes.maxFileBytes = settings.maxSymbolBytes;
    symbolRoutes.hasRoom = [&stores](uint64_t bytes) { return stores.SymbolRoom(bytes); };
    // The dumps that wanted the file are analysed again, by whichever collector takes them first.
    symbolRoutes.stored = [&crashes](const std::string& id) { crashes.SymbolsArrived(id); };
    AddSymbolStore(routes, *symbols, symbolRoutes);
  }
  // Writes are admitted only from the admin listener's own pages; behind a TLS proxy its scheme is https.
  AddCrashStateEndpoint(routes, crashes.writer(), crashes.reader(), settings.site);
  AddMetrics(routes, settings.metrics, events, stores.floor());
  return routes;
}

}  // namespace qora::collector
