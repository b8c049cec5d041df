#include "store/sqlite_session.h"

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "store/sqlite_write_queue.h"
#include "store/store_error.h"

namespace qora::collector {
namespace {

// The database holds every sender's address and client id: nobody but the collector reads it,
// whatever the umask. SQLite gives its -wal and -shm files the mode of the database file, so the file
// is narrowed to its owner as soon as SQLite has made it, before anything is written to it, and files
// an older collector left readable are narrowed too. Only chmod by name: opening and closing the file
// here would drop the locks SQLite's other connections in this process hold on it.
void MakePrivate(const std::string& path) {
  if (path.empty() || path == ":memory:") return;
  for (const std::string& file : {path, path + "-wal", path + "-shm", path + "-journal"}) {
    struct stat info {};
    if (stat(file.c_str(), &info) == 0 && (info.st_mode & 077) != 0 && info.st_uid == geteuid() &&
        chmod(file.c_str(), info.st_mode & 0700) != 0) {
      throw StoreError(ErrorClass::Resources, "cannot make " + file + " private: " + std::strerror(errno));
    }
  }
}

ErrorClass ClassOf(int code) {
  switch (code & 0xFF) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED: return ErrorClass::Busy;
    case SQLITE_INTERRUPT: return ErrorClass::Timeout;
    case SQLITE_IOERR:
    case SQLITE_FULL:
    case SQLITE_CANTOPEN:
    case SQLITE_READONLY:
    case SQLITE_PROTOCOL:
    case SQLITE_NOLFS:
    case SQLITE_NOMEM: return ErrorClass::Resources;
    case SQLITE_CONSTRAINT:
    case SQLITE_MISMATCH:
    case SQLITE_TOOBIG:
    case SQLITE_RANGE: return ErrorClass::Data;
    default: return ErrorClass::Other;
  }
}

[[noreturn]] void Fail(sqlite3* db, int code, const std::string& what) {
  throw StoreError(ClassOf(code), "sqlite: " + what + ": " + (db ? sqlite3_errmsg(db) : sqlite3_errstr(code)));
}

class Statement {
 public:
  Statement(sqlite3* db, const char* sql) : db_(db) {
    const int result = sqlite3_prepare_v2(db, sql, -1, &statement_, nullptr);
    if (result != SQLITE_OK) Fail(db, result, "prepare");
  }
  ~Statement() { sqlite3_finalize(statement_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  void Bind(const std::vector<SqlValue>& parameters) {
    for (size_t i = 0; i < parameters.size(); ++i) {
      const int index = static_cast<int>(i + 1);
      int result = SQLITE_OK;
      if (const auto* number = std::get_if<int64_t>(&parameters[i])) {
        result = sqlite3_bind_int64(statement_, index, *number);
      } else {
        const std::string& text = std::get<std::string>(parameters[i]);
        result = sqlite3_bind_text64(statement_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
      }
      if (result != SQLITE_OK) Fail(db_, result, "bind");
    }
  }
  // True while there is a row.
  bool Step() {
    const int result = sqlite3_step(statement_);
    if (result == SQLITE_ROW) return true;
    if (result == SQLITE_DONE) return false;
    Fail(db_, sqlite3_extended_errcode(db_), "step");
  }
  void TakeRow(SqlResult& result) {
    const int columns = sqlite3_column_count(statement_);
    std::vector<SqlResult::Cell> row(static_cast<size_t>(columns));
    for (int c = 0; c < columns; ++c) {
      SqlResult::Cell& cell = row[static_cast<size_t>(c)];
      switch (sqlite3_column_type(statement_, c)) {
        case SQLITE_NULL: break;
        case SQLITE_INTEGER:
          cell.null = false;
          cell.isInt = true;
          cell.number = sqlite3_column_int64(statement_, c);
          break;
        default: {
          cell.null = false;
          const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement_, c));
          cell.text.assign(text ? text : "", static_cast<size_t>(sqlite3_column_bytes(statement_, c)));
        }
      }
    }
    result.rows().push_back(std::move(row));
  }
  void Reset() {
    sqlite3_reset(statement_);
    sqlite3_clear_bindings(statement_);
  }

 private:
  sqlite3* db_;
  sqlite3_stmt* statement_ = nullptr;
};

class SqliteSession : public SqlSession {
 public:
  SqliteSession(const std::string& path, SessionRole role, int busyTimeoutMs) : busyTimeoutMs_(busyTimeoutMs) {
    const int flags = role == SessionRole::Writer ? SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE : SQLITE_OPEN_READWRITE;
    const int result = sqlite3_open_v2(path.c_str(), &db_, flags | SQLITE_OPEN_NOMUTEX, nullptr);
    if (result != SQLITE_OK) {
      const std::string message = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(result);
      sqlite3_close(db_);
      db_ = nullptr;
      throw StoreError(ClassOf(result), "cannot open " + path + ": " + message);
    }
    sqlite3_busy_timeout(db_, busyTimeoutMs);
    try {
      if (role == SessionRole::Writer) {
        MakePrivate(path);
        Execute("PRAGMA journal_mode=WAL");
        Execute("PRAGMA synchronous=FULL");
        // A batch touches pages all over the indexes; with the default 2 MiB they would spill to the
        // log and be written again and again within one transaction.
        Execute("PRAGMA cache_size=-65536");
        MakePrivate(path);  // the -wal and -shm files WAL mode has just made
        writers_ = SqliteWriteQueue::Of(path);
      } else {
        Execute("PRAGMA query_only=1");
        Execute("PRAGMA cache_size=-16384");
      }
    } catch (...) {
      sqlite3_close(db_);
      throw;
    }
  }
  ~SqliteSession() override {
    for (auto& statement : prepared_) statement.reset();
    sqlite3_close(db_);  // rolls back a transaction left open
    LeaveQueue();
  }

  SqlDialect dialect() const override { return SqlDialect::Sqlite; }

  void Begin(TransactionKind kind) override {
    if (kind == TransactionKind::Read) {
      Execute("BEGIN");
      return;
    }
    // This process's writers take their turns first; the lock SQLite then takes waits only for
    // another process's.
    if (writers_ && !queued_) {
      if (!writers_->Enter(std::chrono::milliseconds(busyTimeoutMs_))) {
        throw StoreError(ErrorClass::Busy, "sqlite: database is locked: the collector's other writers kept it for " +
                                               std::to_string(busyTimeoutMs_) + " ms");
      }
      queued_ = true;
    }
    try {
      Execute("BEGIN IMMEDIATE");
    } catch (...) {
      LeaveQueue();
      throw;
    }
  }
  void Commit() override {
    try {
      Execute("COMMIT");
    } catch (...) {
      // A COMMIT that failed may leave the transaction open; it is over either way, and the next
      // writer's turn comes.
      Rollback();
      throw;
    }
    LeaveQueue();
  }
  void Rollback() noexcept override {
    if (!sqlite3_get_autocommit(db_)) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    LeaveQueue();
  }

  SqlResult Run(Query query, const std::vector<SqlValue>& parameters) override {
    Statement& statement = Prepared(query);
    struct ResetOnExit {
      Statement& statement;
      ~ResetOnExit() { statement.Reset(); }
    } reset{statement};
    statement.Bind(parameters);
    SqlResult result;
    while (statement.Step()) statement.TakeRow(result);
    return result;
  }

  void Execute(const std::string& sql) override {
    char* message = nullptr;
    const int result = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message);
    if (result != SQLITE_OK) {
      const std::string text = message ? message : sqlite3_errstr(result);
      sqlite3_free(message);
      throw StoreError(ClassOf(sqlite3_extended_errcode(db_)), "sqlite: " + text + " in: " + sql);
    }
  }

  void Stream(Query query, const std::vector<SqlValue>& parameters, size_t chunkRows,
              const std::function<bool(const SqlResult&)>& handler) override {
    Statement statement(db_, SqlOf(query, SqlDialect::Sqlite));
    statement.Bind(parameters);
    SqlResult chunk;
    while (statement.Step()) {
      statement.TakeRow(chunk);
      if (chunk.size() >= chunkRows) {
        if (!handler(chunk)) return;
        chunk = SqlResult();
      }
    }
    if (!chunk.empty()) handler(chunk);
  }

 private:
  Statement& Prepared(Query query) {
    auto& slot = prepared_[static_cast<size_t>(query)];
    if (!slot) {
      slot = std::make_unique<Statement>(db_, SqlOf(query, SqlDialect::Sqlite));
    }
    return *slot;
  }

  void LeaveQueue() noexcept {
    if (!queued_) return;
    queued_ = false;
    writers_->Leave();
  }

  sqlite3* db_ = nullptr;
  int busyTimeoutMs_;
  std::shared_ptr<SqliteWriteQueue> writers_;  // writer sessions only
  bool queued_ = false;                        // this session's turn in writers_ lasts
  std::array<std::unique_ptr<Statement>, kQueryCount> prepared_;
};

}  // namespace

std::unique_ptr<SqlSession> OpenSqliteSession(const std::string& path, SessionRole role, int busyTimeoutMs) {
  return std::make_unique<SqliteSession>(path, role, busyTimeoutMs);
}

}  // namespace qora::collector
