#include "store/schema.h"

namespace qora::collector {
namespace {

std::vector<SchemaStep> Steps(const std::string& serialKey) {
  return {
      {1,
       {"CREATE TABLE IF NOT EXISTS schema_version (version BIGINT NOT NULL)",
        "CREATE TABLE IF NOT EXISTS events (id " + serialKey +
            ", received_at_ms BIGINT NOT NULL, peer TEXT NOT NULL,"
            " cid TEXT NOT NULL, csid TEXT NOT NULL, event TEXT NOT NULL)",
        "CREATE INDEX IF NOT EXISTS events_received_at ON events (received_at_ms)",
        "CREATE INDEX IF NOT EXISTS events_cid ON events (cid)",
        "CREATE TABLE IF NOT EXISTS repair_reports (id " + serialKey +
            ", received_at_ms BIGINT NOT NULL, peer TEXT NOT NULL,"
            " file_name TEXT NOT NULL, os_version TEXT NOT NULL, file_length TEXT NOT NULL, target TEXT NOT NULL)",
        "CREATE INDEX IF NOT EXISTS repair_reports_received_at ON repair_reports (received_at_ms)",
        "CREATE TABLE IF NOT EXISTS rejections (id " + serialKey +
            ", received_at_ms BIGINT NOT NULL, peer TEXT NOT NULL, status INTEGER NOT NULL)",
        "CREATE INDEX IF NOT EXISTS rejections_received_at ON rejections (received_at_ms)"}},
  };
}

}  // namespace

const std::vector<SchemaStep>& SchemaSteps(SqlDialect dialect) {
  static const std::vector<SchemaStep> sqlite = Steps("INTEGER PRIMARY KEY");
  static const std::vector<SchemaStep> postgres = Steps("BIGSERIAL PRIMARY KEY");
  return dialect == SqlDialect::Sqlite ? sqlite : postgres;
}

}  // namespace qora::collector
