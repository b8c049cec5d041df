#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qora::collector {

enum class SqlDialect { Sqlite, Postgres };

// One step of the schema's history. A store applies, in order, every step newer than the version it
// finds recorded, and records each one in the same transaction.
struct SchemaStep {
  int64_t version;
  std::vector<std::string> statements;
};

const std::vector<SchemaStep>& SchemaSteps(SqlDialect dialect);

}  // namespace qora::collector
