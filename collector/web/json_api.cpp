#include <nlohmann/json.hpp>

#include <chrono>
#include <climits>

#include "events/utc_time.h"
#include "web/health_report.h"
#include "web/html_text.h"
#include "web/release_comparison.h"
#include "web/routes.h"

namespace qora::collector {
namespace {

constexpr int64_t kDefaultEventLimit = 100;
constexpr int64_t kLargestEventLimit = 10000;
// How long a read waits for the events answered before it to reach the database.
constexpr std::chrono::milliseconds kCatchUp{2000};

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

// "MS:ID" as a page's Next-Page header gives it: the page after that event.
std::optional<EventCursor> ReadCursor(const std::string& text) {
  const size_t colon = text.find(':');
  if (colon == std::string::npos || colon == 0 || colon + 1 == text.size() || text.size() > 40) return std::nullopt;
  EventCursor cursor;
  for (size_t i = 0; i < text.size(); ++i) {
    if (i == colon) continue;
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    int64_t& field = i < colon ? cursor.receivedAtMs : cursor.id;
    if (field > (INT64_MAX - 9) / 10) return std::nullopt;
    field = field * 10 + (text[i] - '0');
  }
  return cursor;
}

nlohmann::json OptionalNumber(const std::optional<double>& value) {
  return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
}

nlohmann::json RateJson(const ReleaseRate& rate) {
  return {{"runs", rate.runs},
          {"finished_runs", rate.finishedRuns},
          {"judged", rate.judged},
          {"crash_free_rate", OptionalNumber(rate.crashFreeRate)}};
}

nlohmann::json GroupListJson(const ReleaseGroupList& list) {
  nlohmann::json groups = nlohmann::json::array();
  for (const ReleaseGroup& group : list.listed) {
    groups.push_back({{"signature_id", group.signatureId},
                      {"signature", group.signature.empty() ? nlohmann::json(nullptr) : nlohmann::json(group.signature)},
                      {"function", group.function.empty() ? nlohmann::json(nullptr) : nlohmann::json(group.function)},
                      {"dumps", group.dumps},
                      {"link", "/crashes/" + group.signatureId}});
  }
  return {{"count", list.count}, {"groups", groups}};
}

nlohmann::json ComparisonJson(const ReleaseComparison& comparison) {
  nlohmann::json releases = nlohmann::json::array();
  for (const ComparedRelease& release : comparison.releases) {
    nlohmann::json row = RateJson(release.rate);
    row["release"] = release.release;
    row["previous"] = release.previous ? nlohmann::json{{"release", *release.previous},
                                                        {"judged", release.previousRate.judged},
                                                        {"crash_free_rate", OptionalNumber(release.previousRate.crashFreeRate)}}
                                       : nlohmann::json(nullptr);
    row["change"] = OptionalNumber(release.change);
    row["new_groups"] = GroupListJson(release.groups.introduced);
    row["regressed_groups"] = GroupListJson(release.groups.regressed);
    releases.push_back(std::move(row));
  }
  return {{"min_runs", comparison.minRuns},
          {"releases", releases},
          {"older", comparison.older ? RateJson(*comparison.older) : nlohmann::json(nullptr)},
          {"no_release", comparison.unnamed ? RateJson(*comparison.unnamed) : nlohmann::json(nullptr)},
          {"groups_complete", comparison.groupsComplete}};
}

}  // namespace

void AddJsonApi(RouteTable& routes, CollectorStorage& storage) {
  routes.Get("/api/summary", [&storage](const WebRequest& request, WebAnswer& response) {
    const std::optional<HealthFilter> filter = ReadHealthFilter(request);
    if (!filter) return SendBadRequest(response, "since and until must be ISO 8601 times in UTC");
    storage.CatchUp(kCatchUp);
    const HealthReport report = BuildHealthReport(storage.reader(), *filter);
    nlohmann::json outcomes = nlohmann::json::object();
    for (const auto& [event, count] : report.summary.outcomes) outcomes[event] = count;
    // Run health per release the runs named, newest version first; "" for the runs that named none.
    nlohmann::json releases = nlohmann::json::array();
    for (const ReleaseHealth& release : storage.reader().HealthByRelease(filter->window, filter->cid)) {
      nlohmann::json releaseOutcomes = nlohmann::json::object();
      for (const auto& [event, count] : release.health.outcomes) releaseOutcomes[event] = count;
      releases.push_back({{"release", release.release},
                          {"runs", release.health.runs},
                          {"open", release.health.open},
                          {"never_got_session", release.health.neverGotSession},
                          {"outcomes", releaseOutcomes},
                          {"crash_free_rate", release.health.crashFreeRate
                                                  ? nlohmann::json(*release.health.crashFreeRate)
                                                  : nlohmann::json(nullptr)}});
    }
    SendJson(response, nlohmann::json{
                           {"runs", report.summary.runs},
                           {"open", report.summary.open},
                           {"never_got_session", report.summary.neverGotSession},
                           {"outcomes", outcomes},
                           {"crash_free_rate", report.summary.crashFreeRate ? nlohmann::json(*report.summary.crashFreeRate)
                                                                            : nlohmann::json(nullptr)},
                           {"repair_reports", report.repairReports},
                           {"rejected_requests", report.rejectedRequests},
                           {"releases", releases},
                       });
  }, kHeavyRead);
  // The newest events first, a page at a time: the Next-Page header names the next one.
  routes.Get("/api/events", [&storage](const WebRequest& request, WebAnswer& response) {
    const std::optional<int64_t> limit = ReadLimit(request);
    if (!limit) return SendBadRequest(response, "limit must be a whole number from 1 to 10000");
    std::optional<std::string> cid;
    if (request.HasParam("cid")) cid = request.Param("cid");
    std::optional<EventCursor> before;
    if (request.HasParam("before")) {
      before = ReadCursor(request.Param("before"));
      if (!before) return SendBadRequest(response, "before must be the cursor a Next-Page header named");
    }
    storage.CatchUp(kCatchUp);
    const EventPage page = storage.reader().LatestEvents(*limit, cid, before);
    if (page.next) {
      std::string next = "/api/events?limit=" + std::to_string(*limit) + "&before=" +
                         std::to_string(page.next->receivedAtMs) + ":" + std::to_string(page.next->id);
      if (cid) next += "&cid=" + EscapeQueryValue(*cid);
      response.SetHeader("Next-Page", next);
    }
    nlohmann::json events = nlohmann::json::array();
    for (const StoredEvent& event : page.events) {
      events.push_back({{"received_at", FormatUtc(event.receivedAtMs)},
                        {"peer", event.peer},
                        {"cid", event.cid},
                        {"csid", event.csid},
                        {"event", event.event}});
    }
    SendJson(response, events);
  }, kHeavyRead);
}

void AddReleaseApi(RouteTable& routes, CollectorStorage& storage, CrashReader& crashes, int64_t minRunsToJudge) {
  routes.Get("/api/releases", [&storage, &crashes, minRunsToJudge](const WebRequest& request, WebAnswer& response) {
    const std::optional<HealthFilter> filter = ReadHealthFilter(request);
    if (!filter) return SendBadRequest(response, "since and until must be ISO 8601 times in UTC");
    storage.CatchUp(kCatchUp);
    SendJson(response, ComparisonJson(ReadReleaseComparison(storage.reader(), crashes, *filter, minRunsToJudge)));
  }, kHeavyRead);
}

}  // namespace qora::collector
