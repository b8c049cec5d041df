#include "web/svg_charts.h"

#include <algorithm>
#include <cstdio>
#include <map>

#include "events/run_health.h"
#include "events/utc_time.h"
#include "web/html_text.h"

namespace qora::collector {
namespace {

constexpr int kWidth = 720;
constexpr int kHeight = 240;
constexpr int kLeft = 48;
constexpr int kRight = 12;
constexpr int kTop = 12;
constexpr int kBottom = 36;
constexpr int kPlotWidth = kWidth - kLeft - kRight;
constexpr int kPlotHeight = kHeight - kTop - kBottom;

std::string Number(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", value);
  return text;
}

std::string Open(const std::string& label) {
  return "<svg xmlns=\"http://www.w3.org/2000/svg\" role=\"img\" aria-label=\"" + EscapeHtml(label) +
         "\" viewBox=\"0 0 " + std::to_string(kWidth) + " " + std::to_string(kHeight) + "\" width=\"" +
         std::to_string(kWidth) + "\" height=\"" + std::to_string(kHeight) + "\">\n";
}

std::string Axes(const std::string& topLabel) {
  return "<line x1=\"" + std::to_string(kLeft) + "\" y1=\"" + std::to_string(kTop + kPlotHeight) + "\" x2=\"" +
         std::to_string(kLeft + kPlotWidth) + "\" y2=\"" + std::to_string(kTop + kPlotHeight) +
         "\" stroke=\"#444\"/>\n<line x1=\"" + std::to_string(kLeft) + "\" y1=\"" + std::to_string(kTop) + "\" x2=\"" +
         std::to_string(kLeft) + "\" y2=\"" + std::to_string(kTop + kPlotHeight) + "\" stroke=\"#444\"/>\n" +
         "<text x=\"" + std::to_string(kLeft - 4) + "\" y=\"" + std::to_string(kTop + 10) +
         "\" text-anchor=\"end\" font-size=\"11\">" + EscapeHtml(topLabel) + "</text>\n<text x=\"" +
         std::to_string(kLeft - 4) + "\" y=\"" + std::to_string(kTop + kPlotHeight) +
         "\" text-anchor=\"end\" font-size=\"11\">0</text>\n";
}

// Labels the first and the last day under the plot, and every day when there are few.
std::string DayLabels(const std::vector<DayHealth>& days, double slot) {
  std::string labels;
  for (size_t i = 0; i < days.size(); ++i) {
    if (days.size() > 8 && i != 0 && i + 1 != days.size()) continue;
    labels += "<text x=\"" + Number(kLeft + slot * (static_cast<double>(i) + 0.5)) + "\" y=\"" +
              std::to_string(kHeight - 14) + "\" text-anchor=\"middle\" font-size=\"11\">" +
              FormatUtcDay(days[i].dayStartMs) + "</text>\n";
  }
  return labels;
}

std::string Empty(const std::string& label) {
  return Open(label) + "<text x=\"" + std::to_string(kWidth / 2) + "\" y=\"" + std::to_string(kHeight / 2) +
         "\" text-anchor=\"middle\" font-size=\"14\" fill=\"#666\">no runs yet</text>\n</svg>\n";
}

}  // namespace

std::string OutcomeColour(const std::string& outcome) {
  if (outcome == "open") return "#4e79a7";
  if (outcome == "never got session") return "#bab0ac";
  if (IsCleanOutcome(outcome)) return "#59a14f";
  if (outcome == "monitor_caught_crash") return "#e15759";
  if (outcome == "monitor_caught_last_chance_exception") return "#f28e2b";
  if (outcome == "monitor_error") return "#79706e";
  return "#b07aa1";  // the ways a client disappears
}

std::string RunsPerDayChart(const std::vector<DayHealth>& days) {
  const std::string label = "Runs per day by outcome";
  if (days.empty()) return Empty(label);
  int64_t tallest = 1;
  for (const DayHealth& day : days) {
    int64_t total = day.open + day.neverGotSession;
    for (const auto& [outcome, count] : day.outcomes) total += count;
    tallest = std::max(tallest, total);
  }
  const double slot = static_cast<double>(kPlotWidth) / static_cast<double>(days.size());
  const double barWidth = std::max(1.0, slot * 0.8);
  std::string svg = Open(label) + Axes(std::to_string(tallest));
  for (size_t i = 0; i < days.size(); ++i) {
    std::vector<std::pair<std::string, int64_t>> parts(days[i].outcomes.begin(), days[i].outcomes.end());
    parts.emplace_back("open", days[i].open);
    parts.emplace_back("never got session", days[i].neverGotSession);
    double base = kTop + kPlotHeight;
    for (const auto& [name, count] : parts) {
      if (count == 0) continue;
      const double height = static_cast<double>(count) * kPlotHeight / static_cast<double>(tallest);
      base -= height;
      svg += "<rect x=\"" + Number(kLeft + slot * static_cast<double>(i) + (slot - barWidth) / 2) + "\" y=\"" +
             Number(base) + "\" width=\"" + Number(barWidth) + "\" height=\"" + Number(height) + "\" fill=\"" +
             OutcomeColour(name) + "\"><title>" + FormatUtcDay(days[i].dayStartMs) + " " + EscapeHtml(name) + ": " +
             std::to_string(count) + "</title></rect>\n";
    }
  }
  return svg + DayLabels(days, slot) + "</svg>\n";
}

std::string CrashFreeRateChart(const std::vector<DayHealth>& days) {
  const std::string label = "Crash-free rate per day";
  if (days.empty()) return Empty(label);
  const double slot = static_cast<double>(kPlotWidth) / static_cast<double>(days.size());
  std::string svg = Open(label) + Axes("100%");
  std::string path;
  bool drawing = false;
  for (size_t i = 0; i < days.size(); ++i) {
    if (!days[i].crashFreeRate) {
      drawing = false;
      continue;
    }
    const double x = kLeft + slot * (static_cast<double>(i) + 0.5);
    const double y = kTop + kPlotHeight * (1.0 - *days[i].crashFreeRate);
    path += (drawing ? " L" : " M") + Number(x) + " " + Number(y);
    drawing = true;
    svg += "<circle cx=\"" + Number(x) + "\" cy=\"" + Number(y) + "\" r=\"3\" fill=\"#59a14f\"><title>" +
           FormatUtcDay(days[i].dayStartMs) + ": " + Number(*days[i].crashFreeRate * 100) + "%</title></circle>\n";
  }
  if (!path.empty()) svg += "<path d=\"" + path + "\" fill=\"none\" stroke=\"#59a14f\" stroke-width=\"2\"/>\n";
  return svg + DayLabels(days, slot) + "</svg>\n";
}

}  // namespace qora::collector
