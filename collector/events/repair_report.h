#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/protocol/repair_contract.h"

namespace qora::collector {

// What the repair page's address says about the broken install.
struct RepairReport {
  std::string fileName;
  std::string osVersion;
  std::string fileLength;
};

// Reads the repair page's query as a browser delivers it. The agent puts the file name in unencoded,
// so it may hold '&', '=' or '+' of its own: the name runs from "file_name=" up to the last
// "&os_version=", and only the escapes the browser added (%20 for a blank and the like) are undone.
// Nothing when the query does not start with "file_name=".
std::optional<RepairReport> ParseRepairQuery(std::string_view query);

}  // namespace qora::collector
