#include "store/open_store.h"

#include <stdexcept>

namespace qora::collector {

std::unique_ptr<SqlSession> OpenSession(const std::string& databaseUrl, SessionRole role,
                                        const StoreOptions& options) {
  const std::string sqlitePrefix = "sqlite:";
  if (databaseUrl.rfind(sqlitePrefix, 0) == 0 && databaseUrl.size() > sqlitePrefix.size()) {
    return OpenSqliteSession(databaseUrl.substr(sqlitePrefix.size()), role, options.sqliteBusyTimeoutMs);
  }
  if (databaseUrl.rfind("postgresql://", 0) == 0 || databaseUrl.rfind("postgres://", 0) == 0) {
    return OpenPostgresSession(databaseUrl, role, options.postgres);
  }
  throw std::invalid_argument("--database must be sqlite:PATH or postgresql://...");
}

std::unique_ptr<StoreWriter> OpenStoreWriter(const std::string& databaseUrl, const StoreOptions& options) {
  return std::make_unique<StoreWriter>(OpenSession(databaseUrl, SessionRole::Writer, options));
}

std::unique_ptr<StoreReader> OpenStoreReader(const std::string& databaseUrl, const StoreOptions& options) {
  return std::make_unique<StoreReader>(
      [databaseUrl, options] { return OpenSession(databaseUrl, SessionRole::Reader, options); },
      options.readerConnections);
}

}  // namespace qora::collector
