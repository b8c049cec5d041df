#include "store/alert_claims.h"

namespace qora::collector {

AlertClaims::AlertClaims(std::unique_ptr<SqlSession> session) : session_(std::move(session)) {}

bool AlertClaims::Claim(std::string_view kind, const std::string& subject, int64_t nowMs, int64_t windowMs) {
  std::lock_guard<std::mutex> lock(mutex_);
  const int64_t windowStart = nowMs - windowMs;
  SqlTransaction transaction(*session_, TransactionKind::Write);
  session_->Run(Query::ForgetAlertClaims, {windowStart});
  const bool claimed = !session_->Run(Query::ClaimAlert, {std::string(kind), subject, nowMs, windowStart}).empty();
  transaction.Commit();
  return claimed;
}

}  // namespace qora::collector
