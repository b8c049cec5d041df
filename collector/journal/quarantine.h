#pragma once

#include <string>

#include "store/records.h"

namespace qora::collector {

// The file where the forwarder sets aside a record that the database refuses on its own (not
// because it is away): one JSON line each, with the error, the record's fields as text, and its exact
// journal bytes in hexadecimal, so that nothing it said is lost. Each line is on disk before the
// record leaves the journal.
class Quarantine {
 public:
  explicit Quarantine(std::string path) : path_(std::move(path)) {}
  // False when the line could not be written and synced: the record must then stay in the journal.
  bool Keep(const StampedRecord& record, const std::string& error);
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace qora::collector
