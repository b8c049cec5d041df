#include "store/sqlite_store.h"

#include <sqlite3.h>

#include <stdexcept>

#include "store/schema.h"

namespace qora::collector {
namespace {

[[noreturn]] void Fail(sqlite3* db, const std::string& what) {
  throw std::runtime_error(what + ": " + (db ? sqlite3_errmsg(db) : "out of memory"));
}

// A prepared statement, finalized on every path.
class Statement {
 public:
  Statement(sqlite3* db, const std::string& sql) : db_(db) {
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement_, nullptr) != SQLITE_OK) Fail(db, "prepare");
  }
  ~Statement() { sqlite3_finalize(statement_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  Statement& Bind(int index, int64_t value) {
    Check(sqlite3_bind_int64(statement_, index, value));
    return *this;
  }
  Statement& Bind(int index, const std::string& value) {
    Check(sqlite3_bind_text(statement_, index, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT));
    return *this;
  }
  // Binds the window's ends to ?1 and ?2; an open end binds the widest value.
  Statement& BindWindow(const TimeWindow& window) {
    Bind(1, window.sinceMs.value_or(INT64_MIN));
    return Bind(2, window.untilMs.value_or(INT64_MAX));
  }
  bool Step() {
    const int result = sqlite3_step(statement_);
    if (result == SQLITE_ROW) return true;
    if (result == SQLITE_DONE) return false;
    Fail(db_, "step");
  }
  void Run() {
    Step();
    sqlite3_reset(statement_);
    sqlite3_clear_bindings(statement_);
  }
  int64_t Int(int column) const { return sqlite3_column_int64(statement_, column); }
  std::string Text(int column) const {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement_, column));
    return text ? std::string(text, static_cast<size_t>(sqlite3_column_bytes(statement_, column))) : std::string();
  }

 private:
  void Check(int result) {
    if (result != SQLITE_OK) Fail(db_, "bind");
  }
  sqlite3* db_;
  sqlite3_stmt* statement_ = nullptr;
};

void Exec(sqlite3* db, const std::string& sql) {
  char* message = nullptr;
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
    const std::string text = message ? message : "unknown error";
    sqlite3_free(message);
    throw std::runtime_error("sqlite: " + text + " in: " + sql);
  }
}

int64_t Count(sqlite3* db, const std::string& sql, const TimeWindow& window) {
  Statement count(db, sql);
  count.BindWindow(window);
  return count.Step() ? count.Int(0) : 0;
}

std::vector<StoredEvent> ReadEvents(Statement& query) {
  std::vector<StoredEvent> events;
  while (query.Step()) {
    events.push_back(StoredEvent{query.Int(0), query.Text(1), query.Text(2), query.Text(3), query.Text(4)});
  }
  return events;
}

}  // namespace

struct SqliteStore::Connection {
  explicit Connection(const std::string& path) {
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                        nullptr) != SQLITE_OK) {
      const std::string message = db ? sqlite3_errmsg(db) : "out of memory";
      sqlite3_close(db);
      throw std::runtime_error("cannot open " + path + ": " + message);
    }
    sqlite3_busy_timeout(db, 10000);
  }
  ~Connection() { sqlite3_close(db); }
  sqlite3* db = nullptr;
};

SqliteStore::SqliteStore(const std::string& path) : writer_(std::make_unique<Connection>(path)) {
  sqlite3* db = writer_->db;
  Exec(db, "PRAGMA journal_mode=WAL");
  // Every commit reaches the disk before the committer reports it, so an answered event survives
  // even the machine going down, not only the service.
  Exec(db, "PRAGMA synchronous=FULL");
  Exec(db, "BEGIN IMMEDIATE");
  try {
    Statement version(db, "SELECT count(*) FROM sqlite_master WHERE name = 'schema_version'");
    int64_t current = 0;
    if (version.Step() && version.Int(0) > 0) {
      Statement read(db, "SELECT coalesce(max(version), 0) FROM schema_version");
      if (read.Step()) current = read.Int(0);
    }
    for (const SchemaStep& step : SchemaSteps(SqlDialect::Sqlite)) {
      if (step.version <= current) continue;
      for (const std::string& sql : step.statements) Exec(db, sql);
      Statement record(db, "INSERT INTO schema_version (version) VALUES (?1)");
      record.Bind(1, step.version).Run();
    }
    Exec(db, "COMMIT");
  } catch (...) {
    sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    throw;
  }
  reader_ = std::make_unique<Connection>(path);
}

SqliteStore::~SqliteStore() = default;

void SqliteStore::WriteBatch(const std::vector<Record>& records) {
  sqlite3* db = writer_->db;
  Exec(db, "BEGIN IMMEDIATE");
  try {
    Statement event(db, "INSERT INTO events (received_at_ms, peer, cid, csid, event) VALUES (?1, ?2, ?3, ?4, ?5)");
    Statement repair(db,
                     "INSERT INTO repair_reports (received_at_ms, peer, file_name, os_version, file_length, target) "
                     "VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
    Statement rejection(db, "INSERT INTO rejections (received_at_ms, peer, status) VALUES (?1, ?2, ?3)");
    for (const Record& record : records) {
      if (const auto* e = std::get_if<EventRecord>(&record)) {
        event.Bind(1, e->receivedAtMs).Bind(2, e->peer).Bind(3, e->cid).Bind(4, e->csid).Bind(5, e->event).Run();
      } else if (const auto* r = std::get_if<RepairRecord>(&record)) {
        repair.Bind(1, r->receivedAtMs).Bind(2, r->peer).Bind(3, r->fileName).Bind(4, r->osVersion);
        repair.Bind(5, r->fileLength).Bind(6, r->target).Run();
      } else if (const auto* j = std::get_if<RejectionRecord>(&record)) {
        rejection.Bind(1, j->receivedAtMs).Bind(2, j->peer).Bind(3, j->status).Run();
      }
    }
    Exec(db, "COMMIT");
  } catch (...) {
    sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    throw;
  }
}

std::vector<StoredEvent> SqliteStore::Events(const TimeWindow& window, const std::optional<std::string>& cid) {
  std::lock_guard<std::mutex> lock(readerMutex_);
  Statement query(reader_->db,
                  "SELECT received_at_ms, peer, cid, csid, event FROM events "
                  "WHERE received_at_ms >= ?1 AND received_at_ms < ?2 AND (?3 IS NULL OR cid = ?3) ORDER BY received_at_ms, id");
  query.BindWindow(window);
  if (cid) query.Bind(3, *cid);
  return ReadEvents(query);
}

std::vector<StoredEvent> SqliteStore::LatestEvents(int64_t limit) {
  std::lock_guard<std::mutex> lock(readerMutex_);
  Statement query(reader_->db,
                  "SELECT received_at_ms, peer, cid, csid, event FROM events ORDER BY received_at_ms DESC, id DESC LIMIT ?1");
  query.Bind(1, limit);
  return ReadEvents(query);
}

int64_t SqliteStore::CountRepairReports(const TimeWindow& window) {
  std::lock_guard<std::mutex> lock(readerMutex_);
  return Count(reader_->db, "SELECT count(*) FROM repair_reports WHERE received_at_ms >= ?1 AND received_at_ms < ?2",
               window);
}

int64_t SqliteStore::CountRejections(const TimeWindow& window) {
  std::lock_guard<std::mutex> lock(readerMutex_);
  return Count(reader_->db, "SELECT count(*) FROM rejections WHERE received_at_ms >= ?1 AND received_at_ms < ?2",
               window);
}

std::vector<FileRepairCount> SqliteStore::RepairReportsByFile(const TimeWindow& window) {
  std::lock_guard<std::mutex> lock(readerMutex_);
  Statement query(reader_->db,
                  "SELECT file_name, count(*), max(received_at_ms) FROM repair_reports "
                  "WHERE received_at_ms >= ?1 AND received_at_ms < ?2 GROUP BY file_name "
                  "ORDER BY count(*) DESC, file_name");
  query.BindWindow(window);
  std::vector<FileRepairCount> files;
  while (query.Step()) files.push_back(FileRepairCount{query.Text(0), query.Int(1), query.Int(2)});
  return files;
}

std::vector<StoredRepair> SqliteStore::LatestRepairs(int64_t limit) {
  std::lock_guard<std::mutex> lock(readerMutex_);
  Statement query(reader_->db,
                  "SELECT received_at_ms, peer, file_name, os_version, file_length FROM repair_reports "
                  "ORDER BY id DESC LIMIT ?1");
  query.Bind(1, limit);
  std::vector<StoredRepair> repairs;
  while (query.Step()) {
    repairs.push_back(StoredRepair{query.Int(0), query.Text(1), query.Text(2), query.Text(3), query.Text(4)});
  }
  return repairs;
}

std::vector<std::pair<std::string, int64_t>> SqliteStore::Clients() {
  std::lock_guard<std::mutex> lock(readerMutex_);
  Statement query(reader_->db, "SELECT cid, count(*) FROM events GROUP BY cid ORDER BY cid");
  std::vector<std::pair<std::string, int64_t>> clients;
  while (query.Step()) clients.emplace_back(query.Text(0), query.Int(1));
  return clients;
}

}  // namespace qora::collector
