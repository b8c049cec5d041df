#pragma once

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

}  // namespace qora::collector
