#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "alerts/alert_body.h"
#include "alerts/alert_dedupe.h"
#include "alerts/crash_free_judgment.h"
#include "alerts/webhook_sender.h"
#include "store/alert_claims.h"
#include "store/group_state_store.h"
#include "store/store_reader.h"

namespace qora::collector {

struct AlertSettings {
  std::vector<std::string> webhooks;  // --alert-webhook; none: no alerts at all
  CrashFreeThreshold threshold;       // --alert-crash-free, --alert-min-runs
  std::chrono::milliseconds window{3'600'000};  // --alert-window
  std::string adminBaseUrl;  // the admin listener as a browser reaches it, for the alerts' links
  // How often the releases' crash-free rates over the window are judged.
  std::chrono::milliseconds judgeEvery{5'000};
  // The database the collectors share, where each alert is claimed before it is sent (AlertClaims).
  // Empty: this collector's memory alone keeps an alert to once per window.
  std::string databaseUrl;
};

// Tells the webhooks about a new crash group, a regression, and a release whose crash-free rate over
// the window fell below the threshold. Each subject alerts at most once per window for each kind:
// this collector remembers what it sent (AlertDedupe), and claims each alert in the shared database
// first, so that collectors sharing it send it once between them. A claim the database cannot take is
// sent anyway: a repeated alert is better than a lost one. Nothing here waits for a webhook: an alert
// is queued to each URL's WebhookSender, whose own thread posts it, so that a receiver that hangs or
// refuses never slows the intake that raised the alert.
class AlertNotifier {
 public:
  // Throws std::invalid_argument for an unusable URL. Starts judging the rates at once.
  AlertNotifier(AlertSettings settings, StoreReader& runs);
  ~AlertNotifier();  // stops the judge and the senders
  AlertNotifier(const AlertNotifier&) = delete;
  AlertNotifier& operator=(const AlertNotifier&) = delete;

  // After a dump's decision committed (CrashServiceSettings::decided): the group's first dump, or the
  // dump that reopened it, with the group's count and the release it had been resolved in.
  void GroupDecided(const DumpGroupEffect& effect);

  // Judges each release's runs over the window now (the judge thread calls it; tests may too).
  void JudgeReleases();

  // The senders' counters in the Prometheus text format.
  std::string Metrics() const;

 private:
  void Send(const AlertFacts& facts, const std::string& subject);
  void Judge();

  const AlertSettings settings_;
  StoreReader& runs_;
  AlertDedupe dedupe_;
  std::unique_ptr<AlertClaims> claims_;  // none without a database or webhooks
  std::vector<std::unique_ptr<WebhookSender>> senders_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::thread judge_;
};

}  // namespace qora::collector
