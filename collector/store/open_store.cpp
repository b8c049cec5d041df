#include <stdexcept>

#include "store/event_store.h"
#include "store/postgres_store.h"
#include "store/sqlite_store.h"

namespace qora::collector {

std::unique_ptr<EventStore> OpenStore(const std::string& databaseUrl) {
  const std::string sqlitePrefix = "sqlite:";
  if (databaseUrl.rfind(sqlitePrefix, 0) == 0 && databaseUrl.size() > sqlitePrefix.size()) {
    return std::make_unique<SqliteStore>(databaseUrl.substr(sqlitePrefix.size()));
  }
  if (databaseUrl.rfind("postgresql://", 0) == 0 || databaseUrl.rfind("postgres://", 0) == 0) {
    return std::make_unique<PostgresStore>(databaseUrl);
  }
  throw std::runtime_error("--database must be sqlite:PATH or postgresql://...: " + databaseUrl);
}

}  // namespace qora::collector
