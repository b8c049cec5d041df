#include "alerts/alert_body.h"

#include <cmath>
#include <cstdio>
#include <nlohmann/json.hpp>

namespace qora::collector {
namespace {

// Dump-derived text made harmless for a chat line (see the header).
std::string Quoted(std::string_view text) {
  if (text.size() > kLongestQuotedText) {
    size_t cut = kLongestQuotedText;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    text = text.substr(0, cut);
  }
  std::string quoted;
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) quoted += ' ';
    else if (c == '<') quoted += "\u2039";
    else if (c == '>') quoted += "\u203A";
    else if (c == '&') quoted += "\uFF06";
    else if (c == '@') quoted += "\uFF20";
    else quoted += c;
  }
  return quoted;
}

std::string Percent(double rate) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f%%", std::isfinite(rate) ? rate * 100 : 0.0);
  return text;
}

std::string Plural(int64_t count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

std::string TextOf(const AlertFacts& facts) {
  const std::string release = facts.release.empty() ? "no release" : "release " + Quoted(facts.release);
  switch (facts.kind) {
    case AlertKind::NewGroup:
      return "New crash: " + Quoted(facts.function) + " (" + release + ", " + Plural(facts.dumps, "dump", "dumps") +
             ")";
    case AlertKind::Regression:
      return "Regressed in " + Quoted(facts.release) + ": " + Quoted(facts.function) + " was resolved in " +
             (facts.resolvedIn.empty() ? std::string("every release seen then") : Quoted(facts.resolvedIn)) +
             " (" + Plural(facts.dumps, "dump", "dumps") + ")";
    case AlertKind::CrashFreeBelow:
      return "Crash-free rate of " + release + " is " + Percent(facts.crashFreeRate) + ", below " +
             Percent(facts.threshold) + ": " + std::to_string(facts.crashedRuns) + " of " +
             Plural(facts.runs, "run", "runs") + " crashed in the last " + std::to_string(facts.windowSeconds / 60) +
             " min";
  }
  return "";
}

}  // namespace

std::string RenderAlertBody(const AlertFacts& facts, std::string_view adminBaseUrl) {
  nlohmann::json body;
  std::string text = TextOf(facts);
  body["kind"] = AlertKindName(facts.kind);
  if (facts.kind == AlertKind::CrashFreeBelow) {
    body["release"] = facts.release;
    body["runs"] = facts.runs;
    body["crashed_runs"] = facts.crashedRuns;
    body["crash_free_rate"] = std::isfinite(facts.crashFreeRate) ? facts.crashFreeRate : 0.0;
    body["threshold"] = std::isfinite(facts.threshold) ? facts.threshold : 0.0;
    body["window_seconds"] = facts.windowSeconds;
  } else {
    body["group_id"] = facts.groupId;
    body["function"] = facts.function;
    body["release"] = facts.release;
    body["dumps"] = facts.dumps;
    if (facts.kind == AlertKind::Regression) body["resolved_in"] = facts.resolvedIn;
  }
  if (!adminBaseUrl.empty()) {
    std::string base(adminBaseUrl);
    while (!base.empty() && base.back() == '/') base.pop_back();
    const std::string link = facts.kind == AlertKind::CrashFreeBelow ? base + "/" : base + "/crashes/" + facts.groupId;
    body["link"] = link;
    text += " " + link;
  }
  body["text"] = text;
  return body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace qora::collector
