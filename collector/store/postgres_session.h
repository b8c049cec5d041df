#pragma once

#include <memory>
#include <string>

#include "store/sql_session.h"
#include "store/sqlite_session.h"

namespace qora::collector {

struct PostgresTimeouts {
  int connectSeconds = 5;      // a host that does not answer fails the attempt, not the forwarder
  int statementMs = 30000;     // a server that hangs mid-statement ends the statement
};

// One connection to PostgreSQL, made when first needed and made again after it broke (its prepared
// statements with it). The URL gets a connect time-out and TCP keepalives unless it names its own.
std::unique_ptr<SqlSession> OpenPostgresSession(const std::string& url, SessionRole role,
                                                PostgresTimeouts timeouts = {});

// The URL with the connection settings above added where it does not set them itself.
std::string WithConnectionSettings(const std::string& url, const PostgresTimeouts& timeouts);

}  // namespace qora::collector
