#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "alerts/alert_kind.h"

namespace qora::collector {

// Lets each subject (a group id, or a release for the crash-free alert) alert at most once per window
// for each kind: a group that is new and regresses soon after still sends its regression alert, but a
// release that stays bad does not send one alert per run.
//
// The table holds at most `capacity` entries. Entries whose window has passed are forgotten first;
// when all are still live, the one that alerted longest ago makes room. So a flood of new groups can
// cost a repeated alert for an old subject, never a lost alert for a new one and never memory.
class AlertDedupe {
 public:
  AlertDedupe(int64_t windowMs, size_t capacity);

  // True when this (kind, subject) has not alerted within the window before nowMs (a steady clock);
  // it then counts as alerting now.
  bool ShouldAlert(AlertKind kind, const std::string& subject, int64_t nowMs);

  size_t size() const;

 private:
  void MakeRoom(int64_t nowMs);

  const int64_t windowMs_;
  const size_t capacity_;
  mutable std::mutex mutex_;
  std::map<std::pair<AlertKind, std::string>, int64_t> alertedAtMs_;
};

}  // namespace qora::collector
