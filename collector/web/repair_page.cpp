#include <string>

#include "events/query_text.h"
#include "events/repair_report.h"
#include "events/utf8_text.h"
#include "web/html_text.h"
#include "web/routes.h"

namespace qora::collector {
namespace {

constexpr size_t kKeptFileNameBytes = 260;
constexpr size_t kKeptOsVersionBytes = 64;
constexpr size_t kKeptFileLengthBytes = 20;

std::string RepairPage(const RepairReport& report, const WebSettings& settings, bool recorded) {
  std::string page =
      "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"><title>QORA: repair your install</title>"
      "<style>body{font-family:sans-serif;max-width:40em;margin:2em auto;line-height:1.4}"
      "code{background:#eee;padding:0 .2em;word-break:break-all}</style></head><body>\n"
      "<h1>Your QORA install needs repair</h1>\n";
  if (report.fileName.empty()) {
    page += "<p>The install check could not read the list of files that belong to QORA.</p>\n";
  } else {
    page += "<p>This file of your QORA install is damaged or missing: <code id=\"file-name\">" +
            EscapeHtml(report.fileName) + "</code>";
    if (!report.fileLength.empty()) page += " (<span id=\"file-length\">" + EscapeHtml(report.fileLength) + "</span> bytes)";
    page += ".</p>\n";
  }
  page += "<p>To fix it, close QORA, reinstall it";
  if (!settings.repairLink.empty()) {
    page += " from <a id=\"repair-link\" href=\"" + EscapeHtml(settings.repairLink) + "\">" +
            EscapeHtml(settings.repairLink) + "</a>";
  }
  page += ", and start it again. Your settings are kept.</p>\n";
  if (!recorded) page += "<p>(This report could not be recorded; the advice above still holds.)</p>\n";
  page += "</body></html>\n";
  return page;
}

}  // namespace

void AddRepairPage(RouteTable& routes, CollectorStorage& storage, const WebSettings& settings) {
  routes.Get(std::string(kRepairPath), [&storage, settings](const WebRequest& request, WebAnswer& response) {
    std::optional<RepairReport> report = ParseRepairQuery(QueryOf(request.target));
    if (!report) {
      response.status = 400;
      response.SetContent("the repair page needs a file_name\n", "text/plain");
      return;
    }
    // Anyone can send this: what is kept of it is bounded, a path's worth of file name and a short
    // version text.
    report->fileName = std::string(CutToBytes(report->fileName, kKeptFileNameBytes));
    report->osVersion = std::string(CutToBytes(report->osVersion, kKeptOsVersionBytes));
    report->fileLength = std::string(CutToBytes(report->fileLength, kKeptFileLengthBytes));
    const bool recorded = storage.Keep(RepairRecord{request.receivedAtMs, request.peer, report->fileName,
                                                    report->osVersion, report->fileLength}) == AppendResult::Durable;
    response.SetContent(RepairPage(*report, settings, recorded), "text/html; charset=utf-8");
  }, kCarriedOutForGoneSender);
}

}  // namespace qora::collector
