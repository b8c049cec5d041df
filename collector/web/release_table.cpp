#include "web/release_table.h"

#include <cmath>
#include <cstdio>

#include "crash/crash_analysis.h"
#include "web/html_text.h"

namespace qora::collector {
namespace {

// Two decimals: releases are told apart in the tenths of a percent.
std::string Percent(double rate) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f%%", rate * 100);
  return text;
}

std::string RateText(const ReleaseRate& rate, int64_t minRuns) {
  if (rate.judged) return Percent(*rate.crashFreeRate);
  return "too few runs to judge (" + std::to_string(rate.finishedRuns) + " of " + std::to_string(minRuns) +
         " with an outcome)";
}

std::string ChangeText(const ComparedRelease& release) {
  if (!release.previous) return "none before it";
  if (!release.change) return "not judged";
  const double points = *release.change * 100;
  if (std::fabs(points) < 0.005) return "no change";
  char text[48];
  std::snprintf(text, sizeof text, "%+.2f points", points);
  return text;
}

std::string PreviousText(const ComparedRelease& release) {
  if (!release.previous) return "";
  return *release.previous + " (" +
         (release.previousRate.judged ? Percent(*release.previousRate.crashFreeRate) : std::string("too few runs")) +
         ")";
}

std::string GroupName(const ReleaseGroup& group) {
  if (group.signatureId == kUnreadableGroup) return "unreadable dumps";
  if (!group.function.empty()) return group.function;
  if (!group.signature.empty()) return group.signature;
  return group.signatureId;
}

std::string GroupCell(const char* kind, const ReleaseGroupList& list, bool complete) {
  std::string html = "<td class=\"" + std::string(kind) + "\">";
  if (list.count == 0) return html + (complete ? "none" : "none counted") + "</td>";
  html += "<span class=\"count\">" + std::string(complete ? "" : "at least ") + std::to_string(list.count) + "</span>:";
  for (size_t i = 0; i < list.listed.size(); ++i) {
    const ReleaseGroup& group = list.listed[i];
    html += std::string(i == 0 ? " " : ", ") + "<a class=\"group\" href=\"/crashes/" + EscapeHtml(group.signatureId) +
            "\"><code>" + EscapeHtml(GroupName(group)) + "</code></a> (" + std::to_string(group.dumps) +
            (group.dumps == 1 ? " dump)" : " dumps)");
  }
  const int64_t more = list.count - static_cast<int64_t>(list.listed.size());
  if (more > 0) html += " and " + std::to_string(more) + " more";
  return html + "</td>";
}

std::string RateCells(const ReleaseRate& rate, int64_t minRuns) {
  return "<td class=\"runs\">" + std::to_string(rate.runs) + "</td><td class=\"finished\">" +
         std::to_string(rate.finishedRuns) + "</td><td class=\"rate" + (rate.judged ? "" : " too-few") + "\">" +
         EscapeHtml(RateText(rate, minRuns)) + "</td>";
}

// A row for runs summed over several releases, or over none: no release to compare, no groups.
std::string SummedRow(const std::string& key, const std::string& label, const ReleaseRate& rate, int64_t minRuns) {
  return "<tr data-release=\"" + key + "\"><td class=\"release\">" + label + "</td>" + RateCells(rate, minRuns) +
         "<td class=\"change\"></td><td class=\"previous\"></td><td class=\"new-groups\"></td>"
         "<td class=\"regressed-groups\"></td></tr>\n";
}

}  // namespace

std::string ReleaseComparisonTable(const ReleaseComparison& comparison) {
  std::string html =
      "<h2>Release to release</h2>\n<p id=\"release-note\">Each release beside the one before it in version order. "
      "A crash-free rate is judged only over at least " +
      std::to_string(comparison.minRuns) +
      " runs with an outcome (--alert-min-runs). Crash groups are of all clients and all time: a group is new in "
      "the oldest release whose dumps it has.</p>\n<table id=\"releases\">\n<tr><th>Release</th><th>Runs</th>"
      "<th>With an outcome</th><th>Crash-free rate</th><th>Change</th><th>Release before it</th>"
      "<th>New crash groups</th><th>Regressed crash groups</th></tr>\n";
  for (const ComparedRelease& release : comparison.releases) {
    const std::string name = EscapeHtml(release.release);
    html += "<tr data-release=\"" + name + "\"><td class=\"release\">" + name + "</td>" +
            RateCells(release.rate, comparison.minRuns) + "<td class=\"change\">" + EscapeHtml(ChangeText(release)) +
            "</td><td class=\"previous\">" + EscapeHtml(PreviousText(release)) + "</td>" +
            GroupCell("new-groups", release.groups.introduced, comparison.groupsComplete) +
            GroupCell("regressed-groups", release.groups.regressed, comparison.groupsComplete) + "</tr>\n";
  }
  if (comparison.older) html += SummedRow("older", "older releases", *comparison.older, comparison.minRuns);
  if (comparison.unnamed) html += SummedRow("", "(none)", *comparison.unnamed, comparison.minRuns);
  html += "</table>\n";
  if (!comparison.groupsComplete) {
    html += "<p id=\"groups-partial\">More crash groups than one page reads: their counts are lower bounds.</p>\n";
  }
  return html;
}

}  // namespace qora::collector
