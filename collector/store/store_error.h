#pragma once

#include <stdexcept>
#include <string>

namespace qora::collector {

// Why the database did not do what was asked. Everything but Data means the database is away or
// struggling (gone, slow, locked, full): the same work is worth trying again later. Data means it
// refused these values, and trying them again will not help.
enum class ErrorClass { Connection, Timeout, Busy, Resources, Conflict, Data, Schema, Other };

const char* ErrorClassName(ErrorClass kind);

class StoreError : public std::runtime_error {
 public:
  StoreError(ErrorClass kind, const std::string& what) : std::runtime_error(what), kind_(kind) {}
  ErrorClass kind() const { return kind_; }

 private:
  ErrorClass kind_;
};

// The database was made by a newer collector. Nothing may write to it; the program says so and ends
// with exit code 2.
class SchemaTooNewError : public StoreError {
 public:
  using StoreError::StoreError;
};

}  // namespace qora::collector
