#include "service/alert_notifier.h"

#include <iostream>

#include "events/run_health.h"
#include "store/open_store.h"
#include "store/store_error.h"

namespace qora::collector {
namespace {

// Subjects the dedupe table remembers: a flood of new groups costs a repeated alert, never memory.
constexpr size_t kMostRemembered = 10000;

int64_t SteadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

int64_t WallMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

AlertNotifier::AlertNotifier(AlertSettings settings, StoreReader& runs)
    : settings_(std::move(settings)), runs_(runs), dedupe_(settings_.window.count(), kMostRemembered) {
  for (const std::string& url : settings_.webhooks) {
    senders_.push_back(std::make_unique<WebhookSender>(url, WebhookSender::Options{}));
  }
  if (!senders_.empty() && !settings_.databaseUrl.empty()) {
    claims_ = std::make_unique<AlertClaims>(OpenSession(settings_.databaseUrl, SessionRole::Writer));
  }
  if (!senders_.empty()) judge_ = std::thread([this] { Judge(); });
}

AlertNotifier::~AlertNotifier() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (judge_.joinable()) judge_.join();
  for (const auto& sender : senders_) sender->Stop();
}

void AlertNotifier::Send(const AlertFacts& facts, const std::string& subject) {
  if (senders_.empty() || !dedupe_.ShouldAlert(facts.kind, subject, SteadyMs())) return;
  if (claims_) {
    try {
      if (!claims_->Claim(AlertKindName(facts.kind), subject, WallMs(), settings_.window.count())) return;
    } catch (const StoreError& error) {
      std::cerr << "qora-collector: an alert is sent unclaimed, the database refused its claim: " << error.what()
                << std::endl;
    }
  }
  const std::string body = RenderAlertBody(facts, settings_.adminBaseUrl);
  for (const auto& sender : senders_) sender->Enqueue(body);
}

void AlertNotifier::GroupDecided(const DumpGroupEffect& effect) {
  if (senders_.empty() || !effect.decided || (!effect.newGroup && !effect.regressed)) return;
  AlertFacts facts;
  facts.groupId = effect.signatureId;
  facts.function = effect.title;
  facts.release = effect.release;
  facts.dumps = effect.dumps;
  if (effect.newGroup) {
    facts.kind = AlertKind::NewGroup;
    Send(facts, facts.groupId);
  }
  if (effect.regressed) {
    facts.kind = AlertKind::Regression;
    facts.resolvedIn = effect.resolvedIn;
    Send(facts, facts.groupId);
  }
}

void AlertNotifier::JudgeReleases() {
  const int64_t now = WallMs();
  const TimeWindow window{now - settings_.window.count(), now + 1};
  for (const ReleaseHealth& release : runs_.HealthByRelease(window, std::nullopt)) {
    // "older" and the runs without a release are no release anyone ships a fix to.
    if (release.release.empty() || release.release == kOlderReleases) continue;
    int64_t finished = 0;
    int64_t clean = 0;
    for (const auto& [outcome, count] : release.health.outcomes) {
      finished += count;
      if (IsCleanOutcome(outcome)) clean += count;
    }
    const CrashFreeJudgment judgment = JudgeCrashFree(clean, finished, settings_.threshold);
    if (judgment.verdict != CrashFreeVerdict::Below) continue;
    AlertFacts facts;
    facts.kind = AlertKind::CrashFreeBelow;
    facts.release = release.release;
    facts.runs = finished;
    facts.crashedRuns = finished - clean;
    facts.crashFreeRate = judgment.rate.value_or(0);
    facts.threshold = settings_.threshold.minRate;
    facts.windowSeconds = settings_.window.count() / 1000;
    Send(facts, release.release);
  }
}

void AlertNotifier::Judge() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!wake_.wait_for(lock, settings_.judgeEvery, [this] { return stopping_; })) {
    lock.unlock();
    try {
      JudgeReleases();
    } catch (const StoreError& error) {
      // The database is away: the next round judges again.
      std::cerr << "qora-collector: the crash-free alerts could not read the runs: " << error.what() << std::endl;
    }
    lock.lock();
  }
}

std::string AlertNotifier::Metrics() const {
  std::vector<WebhookCounters> counters;
  for (const auto& sender : senders_) counters.push_back(sender->Counters());
  return counters.empty() ? std::string() : RenderWebhookMetrics(counters);
}

}  // namespace qora::collector
