#pragma once

#include <memory>
#include <string>

#include "store/sql_session.h"

namespace qora::collector {

enum class SessionRole { Writer, Reader };

// One connection to a SQLite file in write-ahead-log mode. A writer commits with a full sync, since
// the journal forgets what the database has taken; readers only read. Both wait up to busyTimeoutMs
// for a lock that another process holds, then fail with ErrorClass::Busy.
std::unique_ptr<SqlSession> OpenSqliteSession(const std::string& path, SessionRole role, int busyTimeoutMs = 5000);

}  // namespace qora::collector
