#pragma once

#include <CLI/CLI.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "service/free_space_floor.h"
#include "store/dump_budget.h"

namespace qora::collector {

struct DiskSettings {
  std::optional<uint64_t> dumpQuotaBytes;  // none: DefaultDumpQuota of the dump folder's filesystem
  std::optional<int> dumpRetainDays;       // none: dump files stay until a bound takes them
  int64_t dumpsPerGroup = 100;
  std::optional<uint64_t> minFreeSpace;    // none: DefaultFreeSpaceFloor of each filesystem
};

// --dump-quota, --dump-retain-days, --dumps-per-group and --min-free-space, into `settings`.
void AddDiskOptions(CLI::App& app, DiskSettings& settings);

// The bounds on the dump files in `dumpFolder` (which must exist), the quota's default read from its
// filesystem. Throws std::runtime_error when the filesystem cannot be read.
DumpLimits DumpLimitsFor(const DiskSettings& settings, const std::string& dumpFolder);

// Every folder the collector writes to, for the free-space floor: the journal, the dumps, and the
// SQLite file's folder (a PostgreSQL database's disk is its server's).
std::vector<WatchedFolder> WrittenFolders(const std::string& databaseUrl, const std::string& journalFolder,
                                          const std::string& dumpFolder);

}  // namespace qora::collector
