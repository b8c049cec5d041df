#pragma once

#include <string>

#include "http/http_service.h"
#include "store/event_store.h"
#include "store/group_committer.h"

namespace qora::collector {

struct WebSettings {
  std::string repairLink;  // where the repair page sends the user; empty: no link, only advice
};

void AddMonitorEndpoint(HttpService& service, GroupCommitter& committer);
void AddJsonApi(HttpService& service, EventStore& store);
void AddRepairPage(HttpService& service, GroupCommitter& committer, const WebSettings& settings);
void AddDashboard(HttpService& service, EventStore& store);
void AddCsvExport(HttpService& service, EventStore& store);

}  // namespace qora::collector
