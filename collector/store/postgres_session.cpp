#include "store/postgres_session.h"

#include <pqxx/pqxx>
#include <utility>

#include "store/store_error.h"

namespace qora::collector {
namespace {

const char kStreamCursor[] = "qora_stream";

ErrorClass ClassOfState(const std::string& state) {
  if (state == "57014") return ErrorClass::Timeout;  // statement_timeout ended it
  const std::string group = state.substr(0, 2);
  if (group == "08" || group == "57") return ErrorClass::Connection;  // gone, shutting down, starting up
  if (group == "53" || group == "58") return ErrorClass::Resources;   // disk full, out of memory, I/O
  if (group == "40" || group == "55") return ErrorClass::Conflict;    // deadlock, serialization, lock
  if (group == "22" || group == "23") return ErrorClass::Data;        // a value it refuses
  return ErrorClass::Other;
}

class PostgresSession : public SqlSession {
 public:
  PostgresSession(const std::string& url, SessionRole role, PostgresTimeouts timeouts)
      : url_(WithConnectionSettings(url, timeouts)), role_(role), timeouts_(timeouts) {
    Guard([&] { Connect(); });
  }
  ~PostgresSession() override {
    transaction_.reset();
    connection_.reset();
  }

  SqlDialect dialect() const override { return SqlDialect::Postgres; }

  void Begin(TransactionKind kind) override {
    Guard([&] {
      if (!connection_ || !connection_->is_open()) Connect();
      if (kind == TransactionKind::Write) {
        transaction_ = std::make_unique<pqxx::work>(*connection_);
      } else {
        transaction_ = std::make_unique<pqxx::transaction<pqxx::repeatable_read, pqxx::read_only>>(*connection_);
      }
    });
  }
  void Commit() override {
    Guard([&] {
      transaction_->commit();
      transaction_.reset();
    });
  }
  void Rollback() noexcept override {
    try {
      transaction_.reset();
    } catch (...) {
    }
  }

  SqlResult Run(Query query, const std::vector<SqlValue>& parameters) override {
    return Guard([&] {
      const std::vector<std::string> values = Texts(parameters);
      return Convert(transaction_->exec_prepared(TextOf(query).name, pqxx::prepare::make_dynamic_params(values)));
    });
  }

  void Execute(const std::string& sql) override {
    Guard([&] { transaction_->exec(sql); });
  }

  void Stream(Query query, const std::vector<SqlValue>& parameters, size_t chunkRows,
              const std::function<bool(const SqlResult&)>& handler) override {
    Guard([&] {
      const std::vector<std::string> values = Texts(parameters);
      transaction_->exec_params(std::string("DECLARE ") + kStreamCursor + " NO SCROLL CURSOR FOR " +
                                    SqlOf(query, SqlDialect::Postgres),
                                pqxx::prepare::make_dynamic_params(values));
      const std::string fetch = "FETCH FORWARD " + std::to_string(chunkRows) + " FROM " + kStreamCursor;
      for (;;) {
        const SqlResult chunk = Convert(transaction_->exec(fetch));
        if (chunk.empty() || !handler(chunk)) break;
      }
      transaction_->exec(std::string("CLOSE ") + kStreamCursor);
    });
  }

 private:
  void Connect() {
    transaction_.reset();
    connection_.reset();
    connection_ = std::make_unique<pqxx::connection>(url_);
    pqxx::nontransaction setup(*connection_);
    setup.exec("SET statement_timeout = " + std::to_string(timeouts_.statementMs));
    if (role_ == SessionRole::Reader) setup.exec("SET default_transaction_read_only = on");
    setup.commit();
    for (size_t i = 0; i < kQueryCount; ++i) {
      const StatementText& text = TextOf(static_cast<Query>(i));
      connection_->prepare(text.name, text.postgres);
    }
  }

  static std::vector<std::string> Texts(const std::vector<SqlValue>& parameters) {
    std::vector<std::string> values;
    values.reserve(parameters.size());
    for (const SqlValue& value : parameters) {
      values.push_back(std::holds_alternative<int64_t>(value) ? std::to_string(std::get<int64_t>(value))
                                                             : std::get<std::string>(value));
    }
    return values;
  }

  static SqlResult Convert(const pqxx::result& rows) {
    SqlResult result;
    result.rows().reserve(rows.size());
    for (const auto& row : rows) {
      std::vector<SqlResult::Cell> cells(row.size());
      for (size_t c = 0; c < row.size(); ++c) {
        const auto field = row[static_cast<pqxx::row::size_type>(c)];
        if (field.is_null()) continue;
        cells[c].null = false;
        cells[c].text.assign(field.c_str(), field.size());
      }
      result.rows().push_back(std::move(cells));
    }
    return result;
  }

  // Runs the work and turns the library's failures into StoreError; a broken connection is dropped,
  // so that the next Begin makes a new one.
  template <typename Work>
  auto Guard(Work work) -> decltype(work()) {
    try {
      return work();
    } catch (const pqxx::broken_connection& error) {
      Drop();
      throw StoreError(ErrorClass::Connection, std::string("postgresql: ") + error.what());
    } catch (const pqxx::in_doubt_error& error) {
      // The commit's outcome is unknown: the batch is tried again, and its record ids keep it single.
      Drop();
      throw StoreError(ErrorClass::Connection, std::string("postgresql: ") + error.what());
    } catch (const pqxx::sql_error& error) {
      const ErrorClass kind = ClassOfState(error.sqlstate());
      transaction_.reset();
      if (kind == ErrorClass::Connection) Drop();
      throw StoreError(kind, std::string("postgresql: ") + error.what());
    } catch (const StoreError&) {
      throw;
    } catch (const std::exception& error) {
      Drop();
      throw StoreError(ErrorClass::Other, std::string("postgresql: ") + error.what());
    }
  }
  void Drop() noexcept {
    try {
      transaction_.reset();
      connection_.reset();
    } catch (...) {
    }
  }

  std::string url_;
  SessionRole role_;
  PostgresTimeouts timeouts_;
  std::unique_ptr<pqxx::connection> connection_;
  std::unique_ptr<pqxx::transaction_base> transaction_;
};

}  // namespace

std::string WithConnectionSettings(const std::string& url, const PostgresTimeouts& timeouts) {
  const std::pair<std::string, std::string> settings[] = {
      {"connect_timeout", std::to_string(timeouts.connectSeconds)},
      {"keepalives", "1"},
      {"keepalives_idle", "10"},
      {"keepalives_interval", "5"},
      {"keepalives_count", "3"},
      // Data sent and not acknowledged for this long ends the connection, even mid-statement.
      {"tcp_user_timeout", std::to_string(timeouts.statementMs + 5000)},
  };
  std::string result = url;
  const size_t query = url.find('?');
  const std::string existing = query == std::string::npos ? "" : "&" + url.substr(query + 1);
  bool first = query == std::string::npos;
  for (const auto& [key, value] : settings) {
    if (existing.find("&" + key + "=") != std::string::npos) continue;
    result += (first ? "?" : "&") + key + "=" + value;
    first = false;
  }
  return result;
}

std::unique_ptr<SqlSession> OpenPostgresSession(const std::string& url, SessionRole role,
                                                PostgresTimeouts timeouts) {
  return std::make_unique<PostgresSession>(url, role, timeouts);
}

}  // namespace qora::collector
