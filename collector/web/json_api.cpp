#include <nlohmann/json.hpp>

#include "events/utc_time.h"
#include "web/health_report.h"
#include "web/routes.h"

namespace qora::collector {
namespace {

constexpr int64_t kDefaultEventLimit = 100;
constexpr int64_t kLargestEventLimit = 10000;

void SendJson(WebAnswer& response, const nlohmann::json& body) {
  response.SetContent(body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace), "application/json");
}

void SendBadRequest(WebAnswer& response, const std::string& why) {
  response.status = 400;
  SendJson(response, nlohmann::json{{"error", why}});
}

std::optional<int64_t> ReadLimit(const WebRequest& request) {
  if (!request.HasParam("limit")) return kDefaultEventLimit;
  const std::string text = request.Param("limit");
  if (text.empty() || text.size() > 9) return std::nullopt;
  int64_t limit = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    limit = limit * 10 + (c - '0');
  }
  if (limit < 1 || limit > kLargestEventLimit) return std::nullopt;
  return limit;
}

}  // namespace

void AddJsonApi(RouteTable& routes, EventStore& store) {
  routes.Get("/api/summary", [&store](const WebRequest& request, WebAnswer& response) {
    const std::optional<HealthFilter> filter = ReadHealthFilter(request);
    if (!filter) return SendBadRequest(response, "since and until must be ISO 8601 times in UTC");
    const HealthReport report = BuildHealthReport(store, *filter);
    nlohmann::json outcomes = nlohmann::json::object();
    for (const auto& [event, count] : report.summary.outcomes) outcomes[event] = count;
    SendJson(response, nlohmann::json{
                           {"runs", report.summary.runs},
                           {"open", report.summary.open},
                           {"never_got_session", report.summary.neverGotSession},
                           {"outcomes", outcomes},
                           {"crash_free_rate", report.summary.crashFreeRate ? nlohmann::json(*report.summary.crashFreeRate)
                                                                            : nlohmann::json(nullptr)},
                           {"repair_reports", report.repairReports},
                           {"rejected_requests", report.rejectedRequests},
                       });
  }, kHeavyRead);
  routes.Get("/api/events", [&store](const WebRequest& request, WebAnswer& response) {
    const std::optional<int64_t> limit = ReadLimit(request);
    if (!limit) return SendBadRequest(response, "limit must be a whole number from 1 to 10000");
    nlohmann::json events = nlohmann::json::array();
    for (const StoredEvent& event : store.LatestEvents(*limit)) {
      events.push_back({{"received_at", FormatUtc(event.receivedAtMs)},
                        {"peer", event.peer},
                        {"cid", event.cid},
                        {"csid", event.csid},
                        {"event", event.event}});
    }
    SendJson(response, events);
   }, kHeavyRead);
}

}  // namespace qora::collector
