#include "store/postgres_store.h"

#include <climits>
#include <pqxx/pqxx>

#include "store/schema.h"

namespace qora::collector {
namespace {

// Any fixed number: collectors starting together take turns at the schema behind it.
constexpr long long kSchemaLockKey = 0x51'0ACE'7E11LL;

int64_t Since(const TimeWindow& window) { return window.sinceMs.value_or(INT64_MIN); }
int64_t Until(const TimeWindow& window) { return window.untilMs.value_or(INT64_MAX); }

std::vector<StoredEvent> ReadEvents(const pqxx::result& rows) {
  std::vector<StoredEvent> events;
  events.reserve(rows.size());
  for (const auto& row : rows) {
    events.push_back(StoredEvent{row[0].as<int64_t>(), row[1].as<std::string>(), row[2].as<std::string>(),
                                 row[3].as<std::string>(), row[4].as<std::string>()});
  }
  return events;
}

void Migrate(pqxx::connection& connection) {
  pqxx::work transaction(connection);
  transaction.exec_params("SELECT pg_advisory_xact_lock($1)", kSchemaLockKey);
  int64_t current = 0;
  if (!transaction.exec("SELECT to_regclass('schema_version')")[0][0].is_null()) {
    current = transaction.exec("SELECT coalesce(max(version), 0) FROM schema_version")[0][0].as<int64_t>();
  }
  for (const SchemaStep& step : SchemaSteps(SqlDialect::Postgres)) {
    if (step.version <= current) continue;
    for (const std::string& sql : step.statements) transaction.exec(sql);
    transaction.exec_params("INSERT INTO schema_version (version) VALUES ($1)", step.version);
  }
  transaction.commit();
}

}  // namespace

struct PostgresStore::Connections {
  explicit Connections(const std::string& url) : writer(url), reader(url) {}
  pqxx::connection writer;
  pqxx::connection reader;
};

PostgresStore::PostgresStore(const std::string& url) : connections_(std::make_unique<Connections>(url)) {
  pqxx::connection& writer = connections_->writer;
  Migrate(writer);
  writer.prepare("event", "INSERT INTO events (received_at_ms, peer, cid, csid, event) VALUES ($1, $2, $3, $4, $5)");
  writer.prepare("repair",
                   "INSERT INTO repair_reports (received_at_ms, peer, file_name, os_version, file_length, target) "
                   "VALUES ($1, $2, $3, $4, $5, $6)");
  writer.prepare("rejection", "INSERT INTO rejections (received_at_ms, peer, status) VALUES ($1, $2, $3)");
}

PostgresStore::~PostgresStore() = default;

void PostgresStore::WriteBatch(const std::vector<Record>& records) {
  pqxx::work transaction(connections_->writer);
  for (const Record& record : records) {
    if (const auto* e = std::get_if<EventRecord>(&record)) {
      transaction.exec_prepared("event", e->receivedAtMs, e->peer, e->cid, e->csid, e->event);
    } else if (const auto* r = std::get_if<RepairRecord>(&record)) {
      transaction.exec_prepared("repair", r->receivedAtMs, r->peer, r->fileName, r->osVersion, r->fileLength,
                                r->target);
    } else if (const auto* j = std::get_if<RejectionRecord>(&record)) {
      transaction.exec_prepared("rejection", j->receivedAtMs, j->peer, j->status);
    }
  }
  transaction.commit();
}

std::vector<StoredEvent> PostgresStore::Events(const TimeWindow& window, const std::optional<std::string>& cid) {
  std::lock_guard<std::mutex> lock(readerMutex_);
  pqxx::read_transaction transaction(connections_->reader);
  const std::string columns = "SELECT received_at_ms, peer, cid, csid, event FROM events ";
  if (cid) {
    return ReadEvents(transaction.exec_params(
        columns + "WHERE received_at_ms >= $1 AND received_at_ms < $2 AND cid = $3 ORDER BY received_at_ms, id", Since(window),
        Until(window), *cid));
  }
  return ReadEvents(transaction.exec_params(columns + "WHERE received_at_ms >= $1 AND received_at_ms < $2 ORDER BY received_at_ms, id",
                                            Since(window), Until(window)));
}

std::vector<StoredEvent> PostgresStore::LatestEvents(int64_t limit) {
  std::lock_guard<std::mutex> lock(readerMutex_);
  pqxx::read_transaction transaction(connections_->reader);
  return ReadEvents(transaction.exec_params(
      "SELECT received_at_ms, peer, cid, csid, event FROM events ORDER BY received_at_ms DESC, id DESC LIMIT $1", limit));
}

int64_t PostgresStore::CountRepairReports(const TimeWindow& window) {
  std::lock_guard<std::mutex> lock(readerMutex_);
  pqxx::read_transaction transaction(connections_->reader);
  return transaction
      .exec_params("SELECT count(*) FROM repair_reports WHERE received_at_ms >= $1 AND received_at_ms < $2",
                   Since(window), Until(window))[0][0]
      .as<int64_t>();
}

int64_t PostgresStore::CountRejections(const TimeWindow& window) {
  std::lock_guard<std::mutex> lock(readerMutex_);
  pqxx::read_transaction transaction(connections_->reader);
  return transaction
      .exec_params("SELECT count(*) FROM rejections WHERE received_at_ms >= $1 AND received_at_ms < $2",
                   Since(window), Until(window))[0][0]
      .as<int64_t>();
}

std::vector<FileRepairCount> PostgresStore::RepairReportsByFile(const TimeWindow& window) {
  std::lock_guard<std::mutex> lock(readerMutex_);
  pqxx::read_transaction transaction(connections_->reader);
  std::vector<FileRepairCount> files;
  for (const auto& row : transaction.exec_params(
           "SELECT file_name, count(*), max(received_at_ms) FROM repair_reports "
           "WHERE received_at_ms >= $1 AND received_at_ms < $2 GROUP BY file_name ORDER BY count(*) DESC, file_name",
           Since(window), Until(window))) {
    files.push_back(FileRepairCount{row[0].as<std::string>(), row[1].as<int64_t>(), row[2].as<int64_t>()});
  }
  return files;
}

std::vector<StoredRepair> PostgresStore::LatestRepairs(int64_t limit) {
  std::lock_guard<std::mutex> lock(readerMutex_);
  pqxx::read_transaction transaction(connections_->reader);
  std::vector<StoredRepair> repairs;
  for (const auto& row : transaction.exec_params(
           "SELECT received_at_ms, peer, file_name, os_version, file_length FROM repair_reports "
           "ORDER BY id DESC LIMIT $1",
           limit)) {
    repairs.push_back(StoredRepair{row[0].as<int64_t>(), row[1].as<std::string>(), row[2].as<std::string>(),
                                   row[3].as<std::string>(), row[4].as<std::string>()});
  }
  return repairs;
}

std::vector<std::pair<std::string, int64_t>> PostgresStore::Clients() {
  std::lock_guard<std::mutex> lock(readerMutex_);
  pqxx::read_transaction transaction(connections_->reader);
  std::vector<std::pair<std::string, int64_t>> clients;
  for (const auto& row : transaction.exec("SELECT cid, count(*) FROM events GROUP BY cid ORDER BY cid")) {
    clients.emplace_back(row[0].as<std::string>(), row[1].as<int64_t>());
  }
  return clients;
}

}  // namespace qora::collector
