#pragma once

#include <CLI/CLI.hpp>

#include "service/collector_storage.h"

namespace qora::collector {

// --journal, --journal-limit and --retain-days, into `settings` (whose databaseUrl main fills).
void AddStorageOptions(CLI::App& app, StorageSettings& settings);

}  // namespace qora::collector
