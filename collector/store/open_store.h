#pragma once

#include <memory>
#include <string>

#include "store/postgres_session.h"
#include "store/sql_session.h"
#include "store/sqlite_session.h"
#include "store/store_reader.h"
#include "store/store_writer.h"

namespace qora::collector {

struct StoreOptions {
  int sqliteBusyTimeoutMs = 5000;
  PostgresTimeouts postgres;
  size_t readerConnections = 2;
};

// A session on the database a --database value names ("sqlite:PATH" or "postgresql://...").
// Throws std::invalid_argument for a value it does not understand, StoreError when it cannot connect.
std::unique_ptr<SqlSession> OpenSession(const std::string& databaseUrl, SessionRole role,
                                        const StoreOptions& options = {});

// The writer, connected and with the schema brought up to date (SchemaTooNewError for a newer one).
std::unique_ptr<StoreWriter> OpenStoreWriter(const std::string& databaseUrl, const StoreOptions& options = {});

// The reader; it connects when first used.
std::unique_ptr<StoreReader> OpenStoreReader(const std::string& databaseUrl, const StoreOptions& options = {});

}  // namespace qora::collector
