#include "web/run_health_metrics.h"

#include <cstdio>
#include <map>

#include "events/run_health.h"
#include "http/metrics_label.h"

namespace qora::collector {
namespace {

// The release of a row as its label: the folded and unnamed ones have names no version can take.
std::string ReleaseLabel(const std::string& release) {
  if (release.empty()) return kNoReleaseLabel;
  return release;
}

void Fold(HealthSummary& into, const HealthSummary& more) {
  into.runs += more.runs;
  into.open += more.open;
  into.neverGotSession += more.neverGotSession;
  for (const auto& [outcome, runs] : more.outcomes) {
    into.outcomes[IsFinalEvent(outcome) ? outcome : std::string("other")] += runs;
  }
}

int64_t FinishedRuns(const HealthSummary& health) {
  int64_t finished = 0;
  for (const auto& [outcome, runs] : health.outcomes) finished += runs;
  return finished;
}

std::optional<double> CrashFreeRate(const HealthSummary& health) {
  const int64_t finished = FinishedRuns(health);
  if (finished == 0) return std::nullopt;
  int64_t clean = 0;
  for (const auto& [outcome, runs] : health.outcomes) {
    if (IsCleanOutcome(outcome)) clean += runs;
  }
  return static_cast<double>(clean) / static_cast<double>(finished);
}

std::string Number(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.6f", value);
  return text;
}

void Header(std::string& text, const char* name, const char* help) {
  text += std::string("# HELP ") + name + " " + help + "\n# TYPE " + name + " gauge\n";
}

// One line per outcome, with the open and never-got runs beside them, under `prefix` labels.
void OutcomeLines(std::string& text, const char* name, const std::string& prefix, const HealthSummary& health) {
  const auto line = [&](const std::string& outcome, int64_t runs) {
    text += std::string(name) + "{" + prefix + "outcome=\"" + EscapeLabelValue(outcome) + "\"} " +
            std::to_string(runs) + "\n";
  };
  for (const auto& [outcome, runs] : health.outcomes) line(outcome, runs);
  line("open", health.open);
  line("never_got_session", health.neverGotSession);
}

}  // namespace

std::string RenderRunHealthMetrics(const std::vector<ReleaseHealth>& byRelease) {
  // The releases as shown: the newest few by version, all others summed under "older".
  std::vector<std::pair<std::string, HealthSummary>> shown;
  HealthSummary older;
  bool anyOlder = false;
  HealthSummary none;
  bool anyNone = false;
  HealthSummary all;
  for (const ReleaseHealth& release : byRelease) {
    Fold(all, release.health);
    if (release.release.empty()) {
      Fold(none, release.health);
      anyNone = true;
    } else if (release.release != kOlderReleases && shown.size() < kMostMetricReleases) {
      HealthSummary health;
      Fold(health, release.health);
      shown.emplace_back(release.release, health);
    } else {
      Fold(older, release.health);
      anyOlder = true;
    }
  }
  if (anyOlder) shown.emplace_back(std::string(kOlderReleases), older);
  if (anyNone) shown.emplace_back(std::string(), none);

  std::string text;
  Header(text, "qora_runs", "runs of all releases by outcome (open: none yet; never_got_session: no session id)");
  OutcomeLines(text, "qora_runs", "", all);
  Header(text, "qora_finished_runs", "runs of all releases with an outcome, the crash-free rate's base");
  text += "qora_finished_runs " + std::to_string(FinishedRuns(all)) + "\n";
  if (const std::optional<double> rate = CrashFreeRate(all)) {
    Header(text, "qora_crash_free_rate", "share of the runs with an outcome that ended clean, all releases");
    text += "qora_crash_free_rate " + Number(*rate) + "\n";
  }
  if (shown.empty()) return text;
  Header(text, "qora_release_runs", "runs by release and outcome (the newest releases; older: the rest summed)");
  for (const auto& [release, health] : shown) {
    OutcomeLines(text, "qora_release_runs", "release=\"" + EscapeLabelValue(ReleaseLabel(release)) + "\",", health);
  }
  Header(text, "qora_release_finished_runs", "runs with an outcome by release, the crash-free rate's base");
  for (const auto& [release, health] : shown) {
    text += "qora_release_finished_runs{release=\"" + EscapeLabelValue(ReleaseLabel(release)) + "\"} " +
            std::to_string(FinishedRuns(health)) + "\n";
  }
  Header(text, "qora_release_crash_free_rate", "share of a release's runs with an outcome that ended clean");
  for (const auto& [release, health] : shown) {
    if (const std::optional<double> rate = CrashFreeRate(health)) {
      text += "qora_release_crash_free_rate{release=\"" + EscapeLabelValue(ReleaseLabel(release)) + "\"} " +
              Number(*rate) + "\n";
    }
  }
  return text;
}

}  // namespace qora::collector
