#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <variant>
#include <vector>

#include "store/sql_statements.h"

namespace qora::collector {

using SqlValue = std::variant<int64_t, std::string>;

// Rows a statement gave, kept as the database gave them.
class SqlResult {
 public:
  struct Cell {
    bool null = true;
    bool isInt = false;
    int64_t number = 0;
    std::string text;
  };
  size_t size() const { return rows_.size(); }
  bool empty() const { return rows_.empty(); }
  bool IsNull(size_t row, size_t column) const { return rows_[row][column].null; }
  int64_t Int(size_t row, size_t column) const;  // 0 for NULL
  std::string Text(size_t row, size_t column) const;  // empty for NULL

  std::vector<std::vector<Cell>>& rows() { return rows_; }

 private:
  std::vector<std::vector<Cell>> rows_;
};

enum class TransactionKind {
  Write,  // takes the database's write lock at once (SQLite: BEGIN IMMEDIATE)
  Read,   // one snapshot for every statement in it
};

// One connection to the database, used by one thread at a time. Every failure throws StoreError
// with its class; after a failure of the connection the next Begin connects again.
class SqlSession {
 public:
  virtual ~SqlSession() = default;
  virtual SqlDialect dialect() const = 0;

  virtual void Begin(TransactionKind kind) = 0;
  virtual void Commit() = 0;
  virtual void Rollback() noexcept = 0;

  // Runs a named statement inside the transaction.
  virtual SqlResult Run(Query query, const std::vector<SqlValue>& parameters) = 0;
  // Runs schema text (no parameters, no rows) inside the transaction.
  virtual void Execute(const std::string& sql) = 0;
  // Runs a named query and hands its rows on in chunks of at most chunkRows, so that memory stays
  // bounded however many rows there are. The handler returns false to stop early.
  virtual void Stream(Query query, const std::vector<SqlValue>& parameters, size_t chunkRows,
                      const std::function<bool(const SqlResult&)>& handler) = 0;
};

// A transaction that rolls back unless committed.
class SqlTransaction {
 public:
  SqlTransaction(SqlSession& session, TransactionKind kind) : session_(session) { session_.Begin(kind); }
  ~SqlTransaction() {
    if (!done_) session_.Rollback();
  }
  SqlTransaction(const SqlTransaction&) = delete;
  SqlTransaction& operator=(const SqlTransaction&) = delete;
  void Commit() {
    done_ = true;
    session_.Commit();
  }

 private:
  SqlSession& session_;
  bool done_ = false;
};

}  // namespace qora::collector
