#pragma once

#include <string>

#include "http/http_service.h"
#include "service/collector_storage.h"

namespace qora::collector {

struct WebSettings {
  std::string repairLink;  // where the repair page sends the user; empty: no link, only advice
};

void AddMonitorEndpoint(HttpService& service, CollectorStorage& storage);
void AddJsonApi(HttpService& service, CollectorStorage& storage);
void AddRepairPage(HttpService& service, CollectorStorage& storage, const WebSettings& settings);
void AddDashboard(HttpService& service, CollectorStorage& storage);
void AddCsvExport(HttpService& service, CollectorStorage& storage);
// /healthz (200 while the journal has room) and /metrics, both with the database's state.
void AddStorageStatus(HttpService& service, CollectorStorage& storage);

}  // namespace qora::collector
