#include <chrono>
#include <cstdio>
#include <string>

#include "events/utc_time.h"
#include "web/health_report.h"
#include "web/html_text.h"
#include "web/release_table.h"
#include "web/routes.h"
#include "web/svg_charts.h"

namespace qora::collector {
namespace {

constexpr int64_t kLatestShown = 25;
constexpr int64_t kFilesShown = 50;
constexpr int64_t kClientsShown = 100;
constexpr int64_t kRunsShown = 50;
// How long a page waits for the events answered before it to reach the database.
constexpr std::chrono::milliseconds kCatchUp{2000};
constexpr int kLatestRefreshSeconds = 5;
const char kStyle[] =
    "<style>body{font-family:sans-serif;margin:1.5em;color:#222}table{border-collapse:collapse;margin:.5em 0}"
    "td,th{border:1px solid #ccc;padding:.2em .6em;text-align:left}th{background:#f3f3f3}"
    "iframe{border:1px solid #ccc;width:100%;height:26em}.key span{display:inline-block;width:.9em;height:.9em;"
    "margin:0 .3em 0 1em}</style>";

std::string Head(const std::string& title, const std::string& extra = "") {
  return "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"><title>" + EscapeHtml(title) + "</title>" +
         extra + kStyle + "</head><body>\n";
}

std::string Percent(const std::optional<double>& rate) {
  if (!rate) return "none yet";
  char text[32];
  std::snprintf(text, sizeof text, "%.1f%%", *rate * 100);
  return text;
}

std::string Cell(const std::string& id, const std::string& value) {
  return "<td id=\"" + id + "\">" + EscapeHtml(value) + "</td>";
}

std::string SummaryTable(const HealthReport& report) {
  const HealthSummary& summary = report.summary;
  std::string html = "<table id=\"summary\">\n<tr><th>Runs</th>" + Cell("runs", std::to_string(summary.runs)) +
                     "</tr>\n<tr><th>Open</th>" + Cell("open", std::to_string(summary.open)) +
                     "</tr>\n<tr><th>Never got a session</th>" +
                     Cell("never-got-session", std::to_string(summary.neverGotSession)) +
                     "</tr>\n<tr><th>Crash-free rate</th>" + Cell("crash-free-rate", Percent(summary.crashFreeRate)) +
                     "</tr>\n<tr><th>Repair reports</th>" + Cell("repair-reports", std::to_string(report.repairReports)) +
                     "</tr>\n<tr><th>Rejected requests</th>" +
                     Cell("rejected-requests", std::to_string(report.rejectedRequests)) + "</tr>\n</table>\n";
  html += "<h3>Outcomes</h3>\n<table id=\"outcomes\">\n<tr><th>Final event</th><th>Runs</th></tr>\n";
  for (const auto& [outcome, count] : summary.outcomes) {
    html += "<tr><td><span style=\"color:" + OutcomeColour(outcome) + "\">&#9632;</span> " + EscapeHtml(outcome) +
            "</td><td class=\"count\" data-outcome=\"" + EscapeHtml(outcome) + "\">" + std::to_string(count) +
            "</td></tr>\n";
  }
  return html + "</table>\n";
}

std::string LatestFrame(const std::optional<std::string>& cid) {
  std::string source = "/latest";
  if (cid) source += "?cid=" + EscapeQueryValue(*cid);
  return "<h2>Latest events</h2>\n<iframe id=\"latest\" title=\"Latest events\" src=\"" + EscapeHtml(source) +
         "\"></iframe>\n";
}

std::string RepairTable(StoreReader& reader, const TimeWindow& window) {
  std::string html = "<h2>Repair reports by file</h2>\n<table id=\"repairs\">\n"
                     "<tr><th>File</th><th>Reports</th><th>Last report</th></tr>\n";
  for (const FileRepairCount& file : reader.RepairReportsByFile(window, kFilesShown)) {
    html += "<tr><td class=\"file\">" + EscapeHtml(file.fileName.empty() ? "(no file list)" : file.fileName) +
            "</td><td>" + std::to_string(file.reports) + "</td><td>" + FormatUtc(file.lastAtMs) + "</td></tr>\n";
  }
  return html + "</table>\n";
}

// A page of clients in the order of their ids; the link at its end leads to the next.
std::string ClientList(StoreReader& reader, const std::optional<std::string>& after) {
  std::string html = "<h2>Clients</h2>\n<table id=\"clients\">\n<tr><th>Client id</th><th>Events</th><th>Runs</th>"
                     "<th>Last event</th></tr>\n";
  const ClientPage page = reader.Clients(kClientsShown, after);
  for (const ClientRow& client : page.clients) {
    html += "<tr><td><a href=\"/client?cid=" + EscapeHtml(EscapeQueryValue(client.cid)) + "\">" +
            EscapeHtml(client.cid.empty() ? "(empty)" : client.cid) + "</a></td><td>" + std::to_string(client.events) +
            "</td><td>" + std::to_string(client.runs) + "</td><td>" + FormatUtc(client.lastAtMs) + "</td></tr>\n";
  }
  html += "</table>\n";
  if (page.next) {
    html += "<p><a id=\"more-clients\" href=\"/?clients_after=" + EscapeHtml(EscapeQueryValue(*page.next)) +
            "\">More clients</a></p>\n";
  }
  return html;
}

// The client's newest runs.
std::string RunList(StoreReader& reader, const std::string& cid) {
  std::string html = "<h2>Runs</h2>\n<table id=\"runs\">\n<tr><th>Session id</th><th>First event (UTC)</th>"
                     "<th>Last event</th><th>Events</th><th>State</th><th>Release</th></tr>\n";
  for (const StoredRun& run : reader.ClientRuns(cid, kRunsShown).runs) {
    html += "<tr><td>" + EscapeHtml(run.csid) + "</td><td>" + FormatUtc(run.firstAtMs) + "</td><td>" +
            FormatUtc(run.lastAtMs) + "</td><td>" + std::to_string(run.events) + "</td><td>" + EscapeHtml(run.state) +
            "</td><td>" + EscapeHtml(run.release) + "</td></tr>\n";
  }
  return html + "</table>\n";
}

std::string Dashboard(StoreReader& reader, const ReleaseComparison& releases, const HealthFilter& filter,
                      const std::optional<std::string>& clientsAfter) {
  const HealthReport report = BuildHealthReport(reader, filter);
  const std::vector<DayHealth> days = reader.DailySeries(filter.window, filter.cid);
  const std::string title = filter.cid ? "QORA run health: client " + *filter.cid : "QORA run health";
  std::string csv = "/export/events.csv";
  if (filter.cid) csv += "?cid=" + EscapeQueryValue(*filter.cid);
  std::string html = Head(title) + "<h1>" + EscapeHtml(title) + "</h1>\n";
  if (filter.cid) html += "<p><a href=\"/\">All clients</a></p>\n";
  html += "<p><a id=\"crashes\" href=\"/crashes\">Crashes by signature</a></p>\n";
  html += SummaryTable(report);
  html += ReleaseComparisonTable(releases);
  html += "<h2>Runs per day by outcome</h2>\n" + RunsPerDayChart(days);
  html += "<h2>Crash-free rate</h2>\n" + CrashFreeRateChart(days);
  html += LatestFrame(filter.cid);
  if (filter.cid) html += RunList(reader, *filter.cid);
  if (!filter.cid) html += RepairTable(reader, filter.window) + ClientList(reader, clientsAfter);
  html += "<p><a id=\"csv\" href=\"" + EscapeHtml(csv) + "\">Download the events as CSV</a></p>\n</body></html>\n";
  return html;
}

std::string LatestEvents(StoreReader& reader, const std::optional<std::string>& cid) {
  // The frame reloads itself: the page needs no script at all.
  std::string html = Head("Latest events", "<meta http-equiv=\"refresh\" content=\"" +
                                               std::to_string(kLatestRefreshSeconds) + "\">");
  html += "<table id=\"events\">\n<tr><th>Received (UTC)</th><th>Client id</th><th>Session id</th><th>Event</th>"
          "<th>From</th></tr>\n";
  for (const StoredEvent& event : reader.LatestEvents(kLatestShown, cid).events) {
    html += "<tr><td>" + FormatUtc(event.receivedAtMs) + "</td><td>" + EscapeHtml(event.cid) + "</td><td>" +
            EscapeHtml(event.csid) + "</td><td>" + EscapeHtml(event.event) + "</td><td>" + EscapeHtml(event.peer) +
            "</td></tr>\n";
  }
  return html + "</table>\n</body></html>\n";
}

}  // namespace

void AddDashboard(RouteTable& routes, CollectorStorage& storage, CrashReader& crashes, int64_t minRunsToJudge) {
  const auto page = [&storage, &crashes, minRunsToJudge](const WebRequest& request, WebAnswer& response) {
    const std::optional<HealthFilter> filter = ReadHealthFilter(request);
    if (!filter) {
      response.status = 400;
      response.SetContent("since and until must be ISO 8601 times in UTC\n", "text/plain");
      return;
    }
    std::optional<std::string> clientsAfter;
    if (request.HasParam("clients_after")) clientsAfter = request.Param("clients_after");
    storage.CatchUp(kCatchUp);
    const ReleaseComparison releases = ReadReleaseComparison(storage.reader(), crashes, *filter, minRunsToJudge);
    response.SetContent(Dashboard(storage.reader(), releases, *filter, clientsAfter), "text/html; charset=utf-8");
  };
  routes.Get("/", page, kHeavyRead);
  routes.Get("/client", page, kHeavyRead);
  routes.Get("/latest", [&storage](const WebRequest& request, WebAnswer& response) {
    std::optional<std::string> cid;
    if (request.HasParam("cid")) cid = request.Param("cid");
    storage.CatchUp(kCatchUp);
    response.SetContent(LatestEvents(storage.reader(), cid), "text/html; charset=utf-8");
  }, kHeavyRead);
}

}  // namespace qora::collector
