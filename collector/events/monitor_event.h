#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/protocol/monitor_contract.h"

namespace qora::collector {

// One monitor event as the agent reports it. The extra value is always empty and is not kept.
struct MonitorEvent {
  std::string cid;
  std::string csid;
  std::string event;
};

// The event in a monitor request's query, or nothing when the query breaks the rules: cid and csid
// empty or at most 64 digits, event "monitor_" and at most 64 more lower-case letters and underscores,
// each key at most once, event present. A missing cid or csid reads as empty.
std::optional<MonitorEvent> ParseMonitorQuery(std::string_view query);

bool IsValidId(std::string_view id);
bool IsValidEventName(std::string_view event);

}  // namespace qora::collector
