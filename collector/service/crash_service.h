#pragma once

#include <memory>
#include <string>

#include "store/crash_store.h"
#include "store/dump_directory.h"

namespace qora::collector {

struct CrashServiceSettings {
  std::string databaseUrl;
  std::string dumpDir = "qora-dumps";
};

// The collector's crash wing behind one door: it stores an upload (the dump's file, then its row),
// analyses it, and reads groups and dumps back for the pages. main.cpp only constructs it and hands it
// to the routes. Throws std::runtime_error (the folder) or StoreError (the database) when it cannot
// start.
class CrashService {
 public:
  explicit CrashService(const CrashServiceSettings& settings);
  ~CrashService();
  CrashService(const CrashService&) = delete;
  CrashService& operator=(const CrashService&) = delete;

  // Stores one upload; returns once its file and row are durable. Safe from several threads.
  CrashWriter::Stored Store(const CrashReceipt& receipt);

  CrashReader& reader() { return reader_; }

 private:
  DumpDirectory dumps_;
  CrashWriter writer_;
  CrashReader reader_;
};

}  // namespace qora::collector
