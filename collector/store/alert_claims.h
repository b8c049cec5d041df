#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "store/sql_session.h"

namespace qora::collector {

// Alerts claimed through the database, so that the collectors sharing it send each alert at most once
// per window between them: a group's regression may be recorded by any collector's crash worker, and
// every collector judges the releases' crash-free rates. The first to claim (kind, subject) in a window
// sends the alert; the others find it claimed. Claims older than the window are deleted as new ones
// are made, so the table holds one window's alerts. The clock is the wall clock of each collector
// (they are expected to agree to a second or so). Failures throw StoreError. Safe from several threads.
class AlertClaims {
 public:
  explicit AlertClaims(std::unique_ptr<SqlSession> session);

  // True when no collector claimed this kind and subject within the windowMs before nowMs; it is then
  // claimed at nowMs.
  bool Claim(std::string_view kind, const std::string& subject, int64_t nowMs, int64_t windowMs);

 private:
  std::mutex mutex_;
  std::unique_ptr<SqlSession> session_;
};

}  // namespace qora::collector
