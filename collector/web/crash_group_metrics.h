#pragma once

#include <string>

#include "store/crash_store.h"

namespace qora::collector {

// qora_crash_groups{state}: the number of crash groups in each state, for /metrics. Empty while the
// database is away (qora_database_up says so), so that the rest of the page is still shown.
std::string RenderCrashGroupMetrics(CrashReader& reader);

}  // namespace qora::collector
